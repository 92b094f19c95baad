// The user's view settings: theme, page zoom, editor font size and three switches. Each lives in
// local storage under its own key, is read back by fixed rules (unusable values give the default)
// and is written on every change; storage failures are ignored.

import { create } from "zustand";
import { DEFAULT_THEME, isThemeKey, type ThemeKey } from "./themes";

export interface ViewSettings {
  theme: ThemeKey;
  zoom: number;
  editorFontSize: number;
  showCollectionCounts: boolean;
  showIndentGuides: boolean;
  showMinimap: boolean;
}

export const DEFAULT_VIEW_SETTINGS: ViewSettings = {
  theme: DEFAULT_THEME,
  zoom: 1,
  editorFontSize: 16,
  showCollectionCounts: false,
  showIndentGuides: false,
  showMinimap: false,
};

export const VIEW_SETTING_KEYS: Record<keyof ViewSettings, string> = {
  theme: "penwick:theme",
  zoom: "penwick:app-zoom",
  editorFontSize: "penwick:editor-font-size",
  showCollectionCounts: "penwick:show-collection-counts",
  showIndentGuides: "penwick:show-indent-guides",
  showMinimap: "penwick:show-minimap",
};

/** The range and rounding of a numeric setting. */
export interface NumberRange {
  min: number;
  max: number;
  /** Decimal places kept after rounding (0 for whole numbers). */
  decimals: number;
  fallback: number;
}

export const ZOOM_RANGE: NumberRange = { min: 0.8, max: 1.5, decimals: 2, fallback: 1 };
export const ZOOM_STEP = 0.1;
export const FONT_SIZE_RANGE: NumberRange = { min: 13, max: 28, decimals: 0, fallback: 16 };

/** Holds `value` within the range and rounds it; a value that is not finite gives the fallback. */
export function clampSetting(value: number, range: NumberRange): number {
  if (!Number.isFinite(value)) return range.fallback;
  const held = Math.min(range.max, Math.max(range.min, value));
  const scale = 10 ** range.decimals;
  return Math.round(held * scale) / scale;
}

// A decimal number as text: an optional sign, digits with an optional fraction, an optional exponent.
const DECIMAL = /^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?\s*$/i;

/**
 * A stored number: missing or not reading as a finite decimal gives the fallback, anything else is
 * held within the range and rounded.
 */
export function readNumber(raw: string | null, range: NumberRange): number {
  if (raw === null || !DECIMAL.test(raw)) return range.fallback;
  return clampSetting(Number(raw), range);
}

/** A stored switch is on only when its text is exactly "true". */
export function readSwitch(raw: string | null): boolean {
  return raw === "true";
}

/** Reads one key; any failure of the storage reads as missing. */
function readRaw(storage: Storage | undefined, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

/** The page's local storage, or undefined where there is none or reaching it fails. */
export function pageStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** Every setting as stored, by the reading rules above. */
export function readViewSettings(storage: Storage | undefined = pageStorage()): ViewSettings {
  const theme = readRaw(storage, VIEW_SETTING_KEYS.theme);
  return {
    theme: theme !== null && isThemeKey(theme) ? theme : DEFAULT_THEME,
    zoom: readNumber(readRaw(storage, VIEW_SETTING_KEYS.zoom), ZOOM_RANGE),
    editorFontSize: readNumber(readRaw(storage, VIEW_SETTING_KEYS.editorFontSize), FONT_SIZE_RANGE),
    showCollectionCounts: readSwitch(readRaw(storage, VIEW_SETTING_KEYS.showCollectionCounts)),
    showIndentGuides: readSwitch(readRaw(storage, VIEW_SETTING_KEYS.showIndentGuides)),
    showMinimap: readSwitch(readRaw(storage, VIEW_SETTING_KEYS.showMinimap)),
  };
}

/** Writes one value as text; a failing storage leaves the setting to last until the page reloads. */
export function writeStored(key: string, value: string | number | boolean, storage = pageStorage()): void {
  try {
    storage?.setItem(key, String(value));
  } catch {
    // Storage full or disabled: the value holds for this run of the page only.
  }
}

/** The zoom one step up (+1) or down (-1), held and rounded. */
export function stepZoom(zoom: number, direction: 1 | -1): number {
  return clampSetting(zoom + direction * ZOOM_STEP, ZOOM_RANGE);
}

/** The editor font size one pixel up (+1) or down (-1), held within its range. */
export function stepFontSize(size: number, direction: 1 | -1): number {
  return clampSetting(size + direction, FONT_SIZE_RANGE);
}

export type SwitchSetting = "showCollectionCounts" | "showIndentGuides" | "showMinimap";

export interface ViewSettingsStore extends ViewSettings {
  /** Keeps a theme: written to storage and applied (animated) by the page's theme follower. */
  keepTheme(theme: ThemeKey): void;
  changeZoom(direction: 1 | -1): void;
  resetZoom(): void;
  changeFontSize(direction: 1 | -1): void;
  resetFontSize(): void;
  toggle(setting: SwitchSetting): void;
}

/** The current settings, read from storage when the page starts; every change is written back. */
export const useViewSettings = create<ViewSettingsStore>()((set, get) => {
  const update = <K extends keyof ViewSettings>(setting: K, value: ViewSettings[K]) => {
    if (get()[setting] === value) return;
    set({ [setting]: value } as Pick<ViewSettings, K>);
    writeStored(VIEW_SETTING_KEYS[setting], value);
  };
  return {
    ...readViewSettings(),
    keepTheme: (theme) => update("theme", theme),
    changeZoom: (direction) => update("zoom", stepZoom(get().zoom, direction)),
    resetZoom: () => update("zoom", DEFAULT_VIEW_SETTINGS.zoom),
    changeFontSize: (direction) => update("editorFontSize", stepFontSize(get().editorFontSize, direction)),
    resetFontSize: () => update("editorFontSize", DEFAULT_VIEW_SETTINGS.editorFontSize),
    toggle: (setting) => update(setting, !get()[setting]),
  };
});
