// Text typed but not stored yet, kept in local storage on every change so that a page that dies
// before its save (a crash of the page's process, a reload) finds it again on its next start. One
// entry per note or draft id; an entry goes once its text is stored.

import { isInShell, sendShellRequest } from "./bridge";

export const UNSAVED_PREFIX = "penwick:unsaved:v1:";

/** What the editor showed for one note or draft, and when (milliseconds since the epoch). */
export interface UnsavedText {
  id: string;
  title: string;
  content: string;
  language: string;
  keptAt: number;
}

/** The store fields the keeper follows. */
export interface EditorFields {
  activeNoteId: string | null;
  draftTitle: string;
  draftContent: string;
  draftLanguage: string;
  dirty: boolean;
}

function storage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** An entry read back from storage or the shell; anything malformed gives null. */
export function parseUnsaved(value: unknown): UnsavedText | null {
  if (value === null || typeof value !== "object") return null;
  const entry = value as Record<string, unknown>;
  const { id, title, content, language, keptAt } = entry;
  if (typeof id !== "string" || id === "" || typeof title !== "string" || typeof content !== "string") {
    return null;
  }
  return {
    id,
    title,
    content,
    language: typeof language === "string" ? language : "",
    keptAt: typeof keptAt === "number" && Number.isFinite(keptAt) ? keptAt : 0,
  };
}

/** Every entry in local storage, newest first. */
export function readUnsaved(): UnsavedText[] {
  const found: UnsavedText[] = [];
  try {
    const local = storage();
    if (local === null) return [];
    for (let index = 0; index < local.length; index++) {
      const key = local.key(index);
      if (key === null || !key.startsWith(UNSAVED_PREFIX)) continue;
      let value: unknown;
      try {
        value = JSON.parse(local.getItem(key) ?? "");
      } catch {
        continue;
      }
      const entry = parseUnsaved(value);
      if (entry !== null && UNSAVED_PREFIX + entry.id === key) found.push(entry);
    }
  } catch {
    return found;
  }
  return found.sort((a, b) => b.keptAt - a.keptAt);
}

/** Removes the entry of one id. Storage failures are ignored. */
export function forgetUnsaved(id: string): void {
  try {
    storage()?.removeItem(UNSAVED_PREFIX + id);
  } catch {
    // Nothing to remove from.
  }
}

function keep(entry: UnsavedText): void {
  try {
    storage()?.setItem(UNSAVED_PREFIX + entry.id, JSON.stringify(entry));
  } catch {
    // Local storage full or disabled: the text then lives in the editor alone, as before.
  }
}

/**
 * Texts up to this many characters are written on every change. Writing a longer one costs more
 * (about 35 ms for a megabyte), so while it changes it is written at most once per
 * LARGE_TEXT_WRITE_MS.
 */
export const LARGE_TEXT_CHARS = 64 * 1024;
export const LARGE_TEXT_WRITE_MS = 500;

let written: UnsavedText | null = null;
let writeTimer: ReturnType<typeof setTimeout> | null = null;

function cancelWrite(): void {
  if (writeTimer !== null) {
    clearTimeout(writeTimer);
    writeTimer = null;
  }
}

/**
 * Follows the editor: while it holds unsaved text, that text is in storage under the active id;
 * once nothing is unsaved (stored, discarded or put back), the entry goes. A draft stored under
 * its new id moves its entry along.
 */
export function followUnsaved(state: EditorFields): void {
  const id = state.activeNoteId;
  if (!state.dirty || id === null) {
    cancelWrite();
    if (written !== null) forgetUnsaved(written.id);
    written = null;
    return;
  }
  if (
    written !== null &&
    written.id === id &&
    written.title === state.draftTitle &&
    written.content === state.draftContent &&
    written.language === state.draftLanguage
  ) {
    return;
  }
  const moved = written !== null && written.id !== id;
  if (moved) forgetUnsaved(written!.id);
  written = {
    id,
    title: state.draftTitle,
    content: state.draftContent,
    language: state.draftLanguage,
    keptAt: Date.now(),
  };
  if (moved || written.content.length + written.title.length <= LARGE_TEXT_CHARS) {
    cancelWrite();
    keep(written);
  } else if (writeTimer === null) {
    writeTimer = setTimeout(() => {
      writeTimer = null;
      if (written !== null) keep(written);
    }, LARGE_TEXT_WRITE_MS);
  }
}

/** Forgets what this page wrote last (a fresh page starts without it); storage is left alone. */
export function resetUnsavedKeeper(): void {
  cancelWrite();
  written = null;
}

// The shell keeps one entry in the app's private data folder for the moments local storage may not
// reach the disk: an end forced by a signal while the notes could not be saved.

/** The entry the shell kept, or null (none, unreadable, or outside the shell). */
export async function readShellKept(): Promise<UnsavedText | null> {
  if (!isInShell()) return null;
  try {
    return parseUnsaved(await sendShellRequest<unknown>({ kind: "process", op: "read_unsaved" }));
  } catch {
    return null;
  }
}

/** Has the shell keep `entry` on disk, or drop what it kept with null; rejects with its error text. */
export async function shellKeep(entry: UnsavedText | null): Promise<void> {
  await sendShellRequest<null>({ kind: "process", op: "keep_unsaved", text: entry });
}
