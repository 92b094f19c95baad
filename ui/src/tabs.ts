// Draft ids and the tab list kept in local storage across restarts.

export const OPEN_TABS_KEY = "penwick:open-tabs:v1";
const DRAFT_PREFIX = "draft:";

let fallbackDraftCounter = 0;

/** True for ids of notes that exist only in the page. */
export function isDraftId(id: string | null | undefined): boolean {
  return typeof id === "string" && id.startsWith(DRAFT_PREFIX);
}

/** A fresh draft id; ids never repeat within a run of the page. */
export function newDraftId(): string {
  const source = globalThis.crypto as Crypto | undefined;
  if (source && typeof source.randomUUID === "function") {
    try {
      return DRAFT_PREFIX + source.randomUUID();
    } catch {
      // randomUUID exists only in secure contexts on some engines; fall through.
    }
  }
  fallbackDraftCounter += 1;
  return `${DRAFT_PREFIX}${Date.now()}-${fallbackDraftCounter}`;
}

/** Trims ids and drops empty ones, draft ids and repeats (the first occurrence stays). */
export function normalizeTabIds(ids: readonly unknown[]): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const raw of ids) {
    if (typeof raw !== "string") continue;
    const id = raw.trim();
    if (id === "" || isDraftId(id) || seen.has(id)) continue;
    seen.add(id);
    result.push(id);
  }
  return result;
}

/**
 * Reads a stored tab list: `{"noteIds": [...]}` or a bare list of ids. Unreadable or missing
 * data gives an empty list.
 */
export function parseStoredTabs(text: string | null): string[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (Array.isArray(value)) return normalizeTabIds(value);
  if (value !== null && typeof value === "object") {
    const noteIds = (value as { noteIds?: unknown }).noteIds;
    if (Array.isArray(noteIds)) return normalizeTabIds(noteIds);
  }
  return [];
}

function storage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** The persisted tab list; any storage failure reads as an empty list. */
export function readOpenTabs(): string[] {
  try {
    return parseStoredTabs(storage()?.getItem(OPEN_TABS_KEY) ?? null);
  } catch {
    return [];
  }
}

let lastWrittenSignature: string | null = null;

/**
 * Writes the stored tabs when the list of real note ids differs from the one last written by this
 * page. Storage failures are ignored.
 */
export function writeOpenTabsIfChanged(openNoteIds: readonly string[]): void {
  const ids = normalizeTabIds(openNoteIds);
  const signature = ids.join("\u0000");
  if (signature === lastWrittenSignature) return;
  lastWrittenSignature = signature;
  try {
    storage()?.setItem(OPEN_TABS_KEY, JSON.stringify({ noteIds: ids }));
  } catch {
    // Local storage may be full or disabled; tabs then only last until the page reloads.
  }
}

/** Forgets the last written signature (a fresh page starts without one). */
export function resetOpenTabsWriter(): void {
  lastWrittenSignature = null;
}
