// The syntax modes a note can carry: "Plain Text" plus the editor component's language list, the
// rule that turns any stored or typed value into one of them, and the picker's order and search.

import type { LanguageDescription, LanguageSupport } from "@codemirror/language";
import { languages } from "@codemirror/language-data";

export const PLAIN_TEXT = "Plain Text";

/** A syntax mode: its name, lower-case aliases (the lower-cased name among them) and extensions. */
export interface SyntaxMode {
  name: string;
  aliases: readonly string[];
  extensions: readonly string[];
  description: LanguageDescription | null;
}

/** One entry of the syntax picker. */
export interface PickerOption {
  value: string;
  label: string;
  aliases: string[];
  extensions: string[];
  /** The extension the mode's files usually carry; null when the mode lists none. */
  usualExtension: string | null;
  searchTokens: string[];
}

const plainTextMode: SyntaxMode = {
  name: PLAIN_TEXT,
  aliases: ["txt"],
  extensions: ["txt"],
  description: null,
};

/** The component's modes, in its list's order (without "Plain Text"). */
export const componentModes: readonly SyntaxMode[] = languages.map((description) => ({
  name: description.name,
  aliases: description.alias,
  extensions: description.extensions,
  description,
}));

// Modes whose first listed extension is not the one their files usually carry, or that list none.
const USUAL_EXTENSION: Readonly<Record<string, string>> = {
  [PLAIN_TEXT]: "txt",
  Python: "py",
  LaTeX: "tex",
  sTeX: "tex",
  "MariaDB SQL": "sql",
  "MS SQL": "sql",
  MySQL: "sql",
  PostgreSQL: "sql",
  SQLite: "sql",
};

/** The extension a mode's files usually carry (its first listed one unless known otherwise), else "txt". */
export function usualExtension(mode: Pick<SyntaxMode, "name" | "extensions">): string {
  return USUAL_EXTENSION[mode.name] ?? mode.extensions[0] ?? "txt";
}

/** All modes: "Plain Text" first, then the component's list. */
export const allModes: readonly SyntaxMode[] = [plainTextMode, ...componentModes];

/** The modes the picker lists first, in this order. */
export const FAVOURITE_MODES = [
  PLAIN_TEXT,
  "Markdown",
  "Python",
  "SQL",
  "YAML",
  "JSON",
  "JavaScript",
  "TypeScript",
] as const;

const PICKER_SEARCH_LIMIT = 16;

const WORD_CHARACTER = /[\p{L}\p{N}_]/u;

function isWordCharacter(character: string | undefined): boolean {
  return character !== undefined && WORD_CHARACTER.test(character);
}

// The words that name "Plain Text" inside a value ("text", "Plain text file", "plaintext").
const PLAIN_TEXT_WORDS = ["plain", "text", "txt"];

// True when `alias` stands in `text` as a whole word (no letter, digit or underscore on either side).
function aliasIsWordIn(text: string, alias: string): boolean {
  if (alias === "") return false;
  for (let at = text.indexOf(alias); at >= 0; at = text.indexOf(alias, at + 1)) {
    if (!isWordCharacter(text[at - 1]) && !isWordCharacter(text[at + alias.length])) return true;
  }
  return false;
}

// True when `alias` occurs inside a word of `text`; aliases of one or two characters never do.
function aliasIsPartOf(text: string, alias: string): boolean {
  return alias.length > 2 && text.includes(alias);
}

/**
 * Turns any value into a mode name: blank or "Plain Text" in any case gives "Plain Text"; else the
 * first mode with an alias equal to the lower-cased value; else the first mode with an alias standing
 * as a whole word in it, the words of "Plain Text" coming after every other mode's; else the longest
 * alias found inside a word (the first mode's on a tie, "Plain Text" first), so "plaintext" is not
 * LaTeX for the "tex" inside it; else "Plain Text".
 */
export function normalizeLanguage(value?: string | null): string {
  const trimmed = (value ?? "").trim();
  if (trimmed === "" || trimmed.toLowerCase() === PLAIN_TEXT.toLowerCase()) return PLAIN_TEXT;
  const lower = trimmed.toLowerCase();
  const exact = componentModes.find((mode) => mode.aliases.includes(lower));
  if (exact) return exact.name;
  const word = componentModes.find((mode) => mode.aliases.some((alias) => aliasIsWordIn(lower, alias)));
  if (word) return word.name;
  if (PLAIN_TEXT_WORDS.some((alias) => aliasIsWordIn(lower, alias))) return PLAIN_TEXT;
  let best = { name: PLAIN_TEXT, length: 0 };
  const candidates = [{ name: PLAIN_TEXT, aliases: PLAIN_TEXT_WORDS }, ...componentModes];
  for (const mode of candidates) {
    for (const alias of mode.aliases) {
      if (alias.length > best.length && aliasIsPartOf(lower, alias))
        best = { name: mode.name, length: alias.length };
    }
  }
  return best.name;
}

const collator = new Intl.Collator(undefined);

function capitalizeWords(text: string): string {
  return text
    .split(" ")
    .map((word) => (word === "" ? word : word[0].toUpperCase() + word.slice(1)))
    .join(" ");
}

function unique(values: readonly string[]): string[] {
  return [...new Set(values)];
}

function optionFor(mode: SyntaxMode): PickerOption {
  if (mode === plainTextMode) {
    return {
      value: PLAIN_TEXT,
      label: PLAIN_TEXT,
      aliases: ["Txt"],
      extensions: ["txt"],
      usualExtension: "txt",
      searchTokens: ["plain text", "plain", "text", "txt"],
    };
  }
  return {
    value: mode.name,
    label: mode.name,
    aliases: unique(mode.aliases.map(capitalizeWords)),
    extensions: [...mode.extensions].sort(collator.compare),
    usualExtension: mode.extensions.length > 0 ? usualExtension(mode) : null,
    searchTokens: unique(
      [mode.name, ...mode.aliases, ...mode.extensions].map((token) => token.trim().toLowerCase()),
    ).filter((token) => token !== ""),
  };
}

let pickerOrderCache: PickerOption[] | null = null;

/** Every option in picker order: the favourites, then the rest by label in the user's locale. */
export function pickerOptions(): readonly PickerOption[] {
  if (pickerOrderCache) return pickerOrderCache;
  const byName = new Map<string, PickerOption>();
  for (const mode of allModes) {
    const key = mode.name.toLowerCase();
    if (!byName.has(key)) byName.set(key, optionFor(mode));
  }
  const favourites = FAVOURITE_MODES.map((name) => byName.get(name.toLowerCase())).filter(
    (option): option is PickerOption => option !== undefined,
  );
  const favouriteSet = new Set<PickerOption>(favourites);
  const rest = [...byName.values()]
    .filter((option) => !favouriteSet.has(option))
    .sort((a, b) => collator.compare(a.label, b.label));
  pickerOrderCache = [...favourites, ...rest];
  return pickerOrderCache;
}

/**
 * The picker's search: the first 16 options in picker order for a blank query; otherwise options
 * whose tokens equal, start with or contain the query (in that rank), then by label; at most 16.
 */
export function searchPickerOptions(query: string): PickerOption[] {
  const needle = query.trim().toLowerCase();
  const options = pickerOptions();
  if (needle === "") return options.slice(0, PICKER_SEARCH_LIMIT);
  const scored: { option: PickerOption; score: number }[] = [];
  for (const option of options) {
    let score = Number.POSITIVE_INFINITY;
    for (const token of option.searchTokens) {
      if (token === needle) score = Math.min(score, 0);
      else if (token.startsWith(needle)) score = Math.min(score, 1);
      else if (token.includes(needle)) score = Math.min(score, 2);
    }
    if (score !== Number.POSITIVE_INFINITY) scored.push({ option, score });
  }
  scored.sort((a, b) => a.score - b.score || collator.compare(a.option.label, b.option.label));
  return scored.slice(0, PICKER_SEARCH_LIMIT).map((entry) => entry.option);
}

/** The option list shown for an empty query: the current mode first, then all others in order. */
export function pickerOptionsWithCurrentFirst(currentValue: string): PickerOption[] {
  const current = normalizeLanguage(currentValue);
  const options = pickerOptions();
  const first = options.find((option) => option.value === current);
  return first ? [first, ...options.filter((option) => option !== first)] : [...options];
}

/** The label shown for a value: its mode's label, else the normalised value. */
export function languageLabel(value: string): string {
  const normalized = normalizeLanguage(value);
  return pickerOptions().find((option) => option.value === normalized)?.label ?? normalized;
}

/** The short hint at the right of a picker option: ".ext" (the usual one), else the first alias, else "Text". */
export function optionHint(option: PickerOption): string {
  if (option.usualExtension !== null) return "." + option.usualExtension;
  return option.aliases[0] ?? "Text";
}

/**
 * Loads the highlighting of a mode on first use (each mode's support is its own chunk). Gives
 * null for "Plain Text", for names no mode matches, and when loading fails.
 */
export async function loadLanguageSupport(value: string): Promise<LanguageSupport | null> {
  const name = normalizeLanguage(value);
  const mode = componentModes.find((candidate) => candidate.name === name);
  if (!mode?.description) return null;
  try {
    return await mode.description.load();
  } catch {
    return null;
  }
}
