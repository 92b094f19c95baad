// The seven colour themes: their fifteen colour roles, the editor's syntax colours derived from
// those roles, the style sheet that keys them by the document's theme attribute, and applying a
// theme with or without its transition.

import { parseHex, rotateHue, mix, withContrast, type Rgba } from "./colour";

export const THEME_KEYS = [
  "off-white",
  "grey",
  "black",
  "blue_sublime",
  "paper_sage",
  "mist",
  "forest",
] as const;
export type ThemeKey = (typeof THEME_KEYS)[number];
export const DEFAULT_THEME: ThemeKey = "off-white";

export const ROLE_NAMES = [
  "paper",
  "panel",
  "panel-strong",
  "editor-panel",
  "caret",
  "ink",
  "editor-ink",
  "muted",
  "line",
  "accent",
  "accent-soft",
  "accent-deep",
  "selection",
  "selection-focused",
  "overlay",
] as const;
export type RoleName = (typeof ROLE_NAMES)[number];

export interface Theme {
  key: ThemeKey;
  label: string;
  /** The picker's two swatches. */
  swatch: { background: string; accent: string };
  /** Whether the theme is light or dark, for the browser's own controls and scroll bars. */
  scheme: "light" | "dark";
  roles: Record<RoleName, string>;
}

/** Builds a role table from values given in `ROLE_NAMES` order. */
function roles(...values: string[]): Record<RoleName, string> {
  if (values.length !== ROLE_NAMES.length) throw new Error("a theme needs every colour role");
  return Object.fromEntries(ROLE_NAMES.map((name, index) => [name, values[index]])) as Record<
    RoleName,
    string
  >;
}

/** The themes in the order the picker lists them. */
// prettier-ignore
export const THEMES: readonly Theme[] = [
  {
    key: "off-white", label: "Off-white", scheme: "light",
    swatch: { background: "#FFFCF7", accent: "#CF5F3F" },
    roles: roles("#f6f1e8", "#fffaf2", "#fffdf8", "#fffcf7", "#8b2f16", "#1c1917", "#2a2520", "#57534e",
      "#d9ccb6", "#cf5f3f", "#f4d8c8", "#7c2d12", "#cf5f3f24", "#cf5f3f33", "#0e0e118f"),
  },
  {
    key: "grey", label: "Grey", scheme: "dark",
    swatch: { background: "#232830", accent: "#76A8FF" },
    roles: roles("#1f2329", "#262b33", "#2d333d", "#232830", "#f9ae58", "#f1f3f5", "#e0e5ea", "#aab2bf",
      "#3c4654", "#76a8ff", "#76a8ff29", "#cfe0ff", "#76a8ff29", "#76a8ff3d", "#070a0fb8"),
  },
  {
    key: "black", label: "Black", scheme: "dark",
    swatch: { background: "#050505", accent: "#9F7AEA" },
    roles: roles("#000", "#090909", "#101010", "#050505", "#f1e8ff", "#f5f5f5", "#e7e7e7", "#b7b7b7",
      "#242424", "#9f7aea", "#9f7aea29", "#efe7ff", "#9f7aea26", "#9f7aea3d", "#000000d1"),
  },
  {
    key: "blue_sublime", label: "Blue Sublime", scheme: "dark",
    swatch: { background: "#0F1B2A", accent: "#67B7FF" },
    roles: roles("#0d1520", "#111f2e", "#15263a", "#0f1b2a", "#c3eeff", "#e8f1ff", "#d8e4f2", "#9ab0cc",
      "#27415f", "#67b7ff", "#67b7ff29", "#d6eeff", "#67b7ff29", "#67b7ff3d", "#040a11c2"),
  },
  {
    key: "paper_sage", label: "Paper Sage", scheme: "light",
    swatch: { background: "#FCFCF8", accent: "#34583E" },
    roles: roles("#f1f2ea", "#f7f8f2", "#fdfdfa", "#fcfcf8", "#24402c", "#1b211c", "#262d27", "#59625a",
      "#d6dccf", "#34583e", "#d9e6da", "#1f3a27", "#34583e24", "#34583e33", "#0e110f8f"),
  },
  {
    key: "mist", label: "Mist", scheme: "light",
    swatch: { background: "#F0F1F3", accent: "#52665A" },
    roles: roles("#e4e6ea", "#eaecef", "#f6f7f8", "#f0f1f3", "#34453b", "#1a1d21", "#262a2f", "#555c65",
      "#cfd3d9", "#52665a", "#d7dfda", "#2f3d35", "#52665a29", "#52665a3d", "#0c0e118f"),
  },
  {
    key: "forest", label: "Forest", scheme: "dark",
    swatch: { background: "#202522", accent: "#C3D7AA" },
    roles: roles("#1a1e1c", "#232925", "#29302b", "#202522", "#e3efd2", "#eef2ea", "#dfe5da", "#a7b2a5",
      "#39423c", "#c3d7aa", "#c3d7aa29", "#e6f0d8", "#c3d7aa26", "#c3d7aa3d", "#060907bd"),
  },
];

export function isThemeKey(value: string): value is ThemeKey {
  return (THEME_KEYS as readonly string[]).includes(value);
}

export function themeByKey(key: ThemeKey): Theme {
  return THEMES.find((theme) => theme.key === key) ?? THEMES[0];
}

export const THEME_TRANSITION_MS = 1000;
/** How long the transition mark stays on: the transition and a little slack. */
export const THEME_TRANSITION_MARK_MS = 1100;

/** The text contrast every editor colour keeps against the editor panel (WCAG AA for body text). */
export const EDITOR_TEXT_CONTRAST = 4.5;

export const SYNTAX_NAMES = [
  "keyword",
  "string",
  "number",
  "type",
  "function",
  "heading",
  "comment",
  "punctuation",
  "link",
  "meta",
] as const;
export type SyntaxName = (typeof SYNTAX_NAMES)[number];

/**
 * The least saturation (HSL, 0-1) of the accent-derived syntax colours: a muted accent turned to
 * other hues would give greys that cannot be told apart once darkened or lightened to read.
 */
export const SYNTAX_MIN_SATURATION = 0.55;

/** How far apart (CIE76) the main syntax colours of every theme stay, so each kind can be told apart. */
export const SYNTAX_MIN_DIFFERENCE = 15;

/** The syntax colours that mark different kinds of code and must be told apart from one another. */
export const DISTINCT_SYNTAX_NAMES = ["keyword", "string", "number", "type", "function", "comment"] as const;

/**
 * The editor's syntax colours for a theme, each derived from its roles (the accent, at least
 * `SYNTAX_MIN_SATURATION` saturated, also turned to other hues and softened towards the text for
 * variety; the deep accent; the muted text) and then moved towards the editor text just far enough
 * to read at `EDITOR_TEXT_CONTRAST` against the editor panel.
 */
export function syntaxColours(theme: Theme): Record<SyntaxName, string> {
  const role = (name: RoleName): Rgba => parseHex(theme.roles[name]);
  const accent = rotateHue(role("accent"), 0, SYNTAX_MIN_SATURATION);
  const turned = (degrees: number) => rotateHue(accent, degrees, SYNTAX_MIN_SATURATION);
  const ink = role("editor-ink");
  const background = role("editor-panel");
  const sources: Record<SyntaxName, Rgba> = {
    keyword: accent,
    string: mix(turned(130), ink, 0.2),
    number: mix(turned(-55), ink, 0.2),
    type: mix(turned(210), ink, 0.2),
    function: role("accent-deep"),
    heading: role("accent-deep"),
    comment: role("muted"),
    punctuation: mix(ink, role("muted"), 0.55),
    link: accent,
    meta: role("muted"),
  };
  return Object.fromEntries(
    SYNTAX_NAMES.map((name) => [name, withContrast(sources[name], background, ink, EDITOR_TEXT_CONTRAST)]),
  ) as Record<SyntaxName, string>;
}

/** The editor's line numbers: the muted text, moved towards the text until it reads against the panel. */
export function lineNumberColour(theme: Theme): string {
  const role = (name: RoleName): Rgba => parseHex(theme.roles[name]);
  return withContrast(role("muted"), role("editor-panel"), role("editor-ink"), EDITOR_TEXT_CONTRAST);
}

/** Every colour variable a theme sets: the roles, the syntax colours, then the line numbers'. */
export const THEME_VARIABLES = [
  ...ROLE_NAMES.map((name) => `--${name}`),
  ...SYNTAX_NAMES.map((name) => `--syntax-${name}`),
  "--line-number",
];

/**
 * The style sheet of every theme: its roles and syntax colours as variables on its attribute.
 * The variables are registered as colours, so a theme change animates them on the root element
 * alone while the transition mark is on, and every colour of every element follows, inherited
 * text colours included.
 */
export function themeStyleSheet(): string {
  const fallback = themeByKey(DEFAULT_THEME);
  const fallbackValues = themeValues(fallback);
  const registrations = THEME_VARIABLES.map(
    (variable) =>
      `@property ${variable} {\n  syntax: "<color>";\n  inherits: true;\n  initial-value: ${fallbackValues[variable]};\n}`,
  );
  const themes = THEMES.map((theme) => {
    const selector =
      theme.key === DEFAULT_THEME ? `:root,\n[data-theme="${theme.key}"]` : `[data-theme="${theme.key}"]`;
    const values = themeValues(theme);
    const declarations = [
      ...THEME_VARIABLES.map((variable) => `  ${variable}: ${values[variable]};`),
      `  color-scheme: ${theme.scheme};`,
    ];
    return `${selector} {\n${declarations.join("\n")}\n}`;
  });
  const transition = `:root[data-theme-transition] {
  transition-property: ${THEME_VARIABLES.join(", ")};
  transition-duration: var(--theme-transition-duration, ${THEME_TRANSITION_MS}ms);
  transition-timing-function: ease-in-out;
  transition-delay: 0s;
}`;
  return [...registrations, ...themes, transition].join("\n");
}

function themeValues(theme: Theme): Record<string, string> {
  const syntax = syntaxColours(theme);
  return Object.fromEntries([
    ...ROLE_NAMES.map((name) => [`--${name}`, theme.roles[name]]),
    ...SYNTAX_NAMES.map((name) => [`--syntax-${name}`, syntax[name]]),
    ["--line-number", lineNumberColour(theme)],
  ]);
}

/** Adds the themes' style sheet to the document once. */
export function installThemeStyles(doc: Document = document): void {
  if (doc.getElementById("penwick-themes")) return;
  const style = doc.createElement("style");
  style.id = "penwick-themes";
  style.textContent = themeStyleSheet();
  doc.head.prepend(style);
}

let transitionTimer: ReturnType<typeof setTimeout> | undefined;

function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * Switches the document to a theme. Animated, every colour moves to the new theme over
 * `THEME_TRANSITION_MS` (0 when the system asks for reduced motion); otherwise it switches at once.
 * Nothing happens when the theme is already on.
 */
export function applyTheme(
  key: ThemeKey,
  animated: boolean,
  root: HTMLElement = document.documentElement,
): void {
  if (root.dataset.theme === key) return;
  clearTimeout(transitionTimer);
  transitionTimer = undefined;
  if (animated) {
    const duration = prefersReducedMotion() ? 0 : THEME_TRANSITION_MS;
    root.style.setProperty("--theme-transition-duration", `${duration}ms`);
    root.dataset.themeTransition = "";
    transitionTimer = setTimeout(() => {
      delete root.dataset.themeTransition;
      transitionTimer = undefined;
    }, THEME_TRANSITION_MARK_MS);
  } else {
    delete root.dataset.themeTransition;
  }
  root.dataset.theme = key;
}
