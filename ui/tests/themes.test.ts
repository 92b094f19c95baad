import { afterEach, describe, expect, it, vi } from "vitest";
import { colourDifference, composite, contrastRatio, parseHex } from "../src/colour";
import {
  applyTheme,
  DISTINCT_SYNTAX_NAMES,
  EDITOR_TEXT_CONTRAST,
  lineNumberColour,
  ROLE_NAMES,
  SYNTAX_NAMES,
  syntaxColours,
  THEME_KEYS,
  THEME_VARIABLES,
  SYNTAX_MIN_DIFFERENCE,
  THEMES,
  themeStyleSheet,
} from "../src/themes";

describe("editor colours stay readable in every theme", () => {
  // Every colour text is drawn in inside the editor, against the editor panel, and the editor
  // text over the focused selection.
  const rows = THEMES.flatMap((theme) => {
    const role = (name: (typeof ROLE_NAMES)[number]) => parseHex(theme.roles[name]);
    const panel = role("editor-panel");
    const syntax = syntaxColours(theme);
    return [
      { theme: theme.key, text: "editor-ink", ratio: contrastRatio(role("editor-ink"), panel) },
      {
        theme: theme.key,
        text: "editor-ink on the focused selection",
        ratio: contrastRatio(role("editor-ink"), composite(role("selection-focused"), panel)),
      },
      {
        theme: theme.key,
        text: "line numbers",
        ratio: contrastRatio(parseHex(lineNumberColour(theme)), panel),
      },
      ...SYNTAX_NAMES.map((name) => ({
        theme: theme.key,
        text: `syntax ${name} ${syntax[name]}`,
        ratio: contrastRatio(parseHex(syntax[name]), panel),
      })),
    ];
  });

  it.each(rows)("$theme: $text", ({ ratio }) => {
    expect(ratio).toBeGreaterThanOrEqual(EDITOR_TEXT_CONTRAST);
  });

  // Keywords, strings, numbers, types, names and comments each in a colour of their own, even in
  // the themes whose accent is a muted grey-green.
  const closest = THEMES.map((theme) => {
    const syntax = syntaxColours(theme);
    const pairs = DISTINCT_SYNTAX_NAMES.flatMap((first, index) =>
      DISTINCT_SYNTAX_NAMES.slice(index + 1).map((second) => ({
        pair: `${first} ${syntax[first]} / ${second} ${syntax[second]}`,
        difference: colourDifference(parseHex(syntax[first]), parseHex(syntax[second])),
      })),
    );
    return { theme: theme.key, ...pairs.reduce((a, b) => (b.difference < a.difference ? b : a)) };
  });
  it.each(closest)("$theme: even the closest pair ($pair) can be told apart", ({ difference }) => {
    expect(difference).toBeGreaterThanOrEqual(SYNTAX_MIN_DIFFERENCE);
  });

  it("keeps the syntax colours apart from the plain text where the accent allows", () => {
    // The derived colours would all collapse into the text colour if the contrast step overshot.
    for (const theme of THEMES) {
      const colours = new Set(Object.values(syntaxColours(theme)));
      expect(colours.size, theme.key).toBeGreaterThanOrEqual(6);
      expect(colours.has(theme.roles["editor-ink"]), theme.key).toBe(false);
    }
  });
});

describe("the theme style sheet", () => {
  const blocks = [...themeStyleSheet().matchAll(/([^{}]+)\{([^}]*)\}/g)].map(([, selector, body]) => ({
    selector: selector.trim(),
    body,
  }));
  const declared = (body: string) => [...body.matchAll(/(--[a-z-]+):/g)].map(([, name]) => name);

  it("registers every colour variable as a colour, so theme changes can animate it", () => {
    const registered = blocks.filter((block) => block.selector.startsWith("@property"));
    expect(registered.map((block) => block.selector.replace("@property ", ""))).toEqual([...THEME_VARIABLES]);
    for (const block of registered) expect(block.body).toMatch(/syntax: "<color>";\s+inherits: true;/);
  });

  it("sets all fifteen roles and the syntax colours on each theme's attribute, off-white also on the root", () => {
    const themes = blocks.filter((block) => block.selector.includes("[data-theme="));
    expect(themes.map((block) => block.selector)).toEqual(
      THEME_KEYS.map((key) =>
        key === "off-white" ? `:root,\n[data-theme="${key}"]` : `[data-theme="${key}"]`,
      ),
    );
    THEMES.forEach((theme, index) => {
      const body = themes[index].body;
      expect(declared(body)).toEqual([...THEME_VARIABLES]);
      for (const role of ROLE_NAMES) expect(body).toContain(`--${role}: ${theme.roles[role]};`);
    });
    expect(THEME_VARIABLES.slice(0, ROLE_NAMES.length)).toEqual(ROLE_NAMES.map((role) => `--${role}`));
  });

  it("animates every colour variable on the root while the transition mark is on", () => {
    const transition = blocks.find((block) => block.selector === ":root[data-theme-transition]");
    expect(transition?.body).toContain(`transition-property: ${THEME_VARIABLES.join(", ")};`);
    expect(transition?.body).toContain("transition-timing-function: ease-in-out;");
    expect(transition?.body).toContain("transition-delay: 0s;");
  });
});

describe("applyTheme", () => {
  afterEach(() => vi.useRealTimers());

  function fakeRoot() {
    const properties = new Map<string, string>();
    return {
      dataset: {} as Record<string, string>,
      style: { setProperty: (name: string, value: string) => properties.set(name, value) },
      properties,
    };
  }

  it("animates a later change for 1000 ms and drops the mark after 1100 ms; a first apply is instant", () => {
    vi.useFakeTimers();
    const root = fakeRoot();
    const apply = (key: (typeof THEME_KEYS)[number], animated: boolean) =>
      applyTheme(key, animated, root as unknown as HTMLElement);

    apply("grey", false);
    expect(root.dataset).toEqual({ theme: "grey" });

    apply("forest", true);
    expect(root.dataset).toEqual({ theme: "forest", themeTransition: "" });
    expect(root.properties.get("--theme-transition-duration")).toBe("1000ms");
    vi.advanceTimersByTime(600);
    apply("mist", true); // a second change restarts the mark's timer
    vi.advanceTimersByTime(1099);
    expect(root.dataset.themeTransition).toBe("");
    vi.advanceTimersByTime(1);
    expect(root.dataset).toEqual({ theme: "mist" });

    apply("mist", true); // already on: nothing happens
    expect(root.dataset).toEqual({ theme: "mist" });
  });
});
