// The "Recently deleted" place: the notes a delete only marked, newest first, which can be brought
// back (the backend files them again) or removed for good. Each action is one long action of the
// page (busy.ts): one at a time, shown as busy while it runs, then its result in the status line.

import { create } from "zustand";
import { api } from "./api";
import { runBusy } from "./busy";
import { errorText } from "./helpers";
import { useWorkspaceStore } from "./workspaceStore";

/** A deleted note as `list_deleted_notes` gives it. */
export interface DeletedNote {
  id: string;
  title: string;
  excerpt: string;
  language: string;
  /** When it was deleted (store timestamp). */
  deletedAt: string;
}

export interface DeletedNotesState {
  notes: DeletedNote[];
  /** Unfolded in the sidebar; folded when the page starts. */
  expanded: boolean;
  /** Why the list could not be read, or null. */
  error: string | null;
}

export const useDeletedNotesStore = create<DeletedNotesState>(() => ({
  notes: [],
  expanded: false,
  error: null,
}));

export function resetDeletedNotes(): void {
  loadGeneration += 1;
  useDeletedNotesStore.setState({ notes: [], expanded: false, error: null });
}

/** The title a deleted note is named by. */
export function deletedNoteTitle(note: Pick<DeletedNote, "title">): string {
  return note.title.trim() || "Untitled";
}

/** "1 note" or "N notes". */
export function notesText(count: number): string {
  return count === 1 ? "1 note" : `${count} notes`;
}

let loadGeneration = 0;

/** Reads the list again; an answer overtaken by a later read is dropped. */
export async function loadDeletedNotes(): Promise<void> {
  const generation = ++loadGeneration;
  try {
    const notes = await api.listDeletedNotes();
    if (generation === loadGeneration) useDeletedNotesStore.setState({ notes, error: null });
  } catch (failure) {
    if (generation === loadGeneration) useDeletedNotesStore.setState({ error: errorText(failure) });
  }
}

export function toggleDeletedNotes(): void {
  useDeletedNotesStore.setState((state) => ({ expanded: !state.expanded }));
}

/** Reports a failed action in the status line, as every sidebar action does. */
function report(failure: unknown): null {
  useWorkspaceStore.setState({ saveState: "error", saveError: errorText(failure) });
  return null;
}

/**
 * Brings deleted notes back; the lists are read again, so they show up where the backend filed
 * them. `what` names them in the status line. False when another long action runs.
 */
export function restoreDeletedNotes(ids: readonly string[], what: string): Promise<boolean> {
  return runBusy(`Restoring ${what}…`, () => restoreNow(ids, what));
}

/** The restore itself, for a caller already inside a long action (an Undo). */
export async function restoreNow(ids: readonly string[], what: string): Promise<string | null> {
  try {
    await api.restoreNotes([...ids]);
  } catch (failure) {
    return report(failure);
  }
  await Promise.all([useWorkspaceStore.getState().reloadLists().catch(report), loadDeletedNotes()]);
  return `Restored ${what}`;
}

/** Removes one deleted note for good. */
export function purgeDeletedNote(note: DeletedNote): Promise<boolean> {
  const title = deletedNoteTitle(note);
  return runBusy(`Deleting ${title} forever…`, async () => {
    try {
      await api.purgeNotes([note.id]);
    } catch (failure) {
      return report(failure);
    } finally {
      await loadDeletedNotes();
    }
    return `Deleted ${title} forever`;
  });
}

/** Removes every deleted note for good. */
export function emptyDeletedNotes(): Promise<boolean> {
  return runBusy("Emptying Recently deleted…", async () => {
    try {
      const { purgedCount } = await api.purgeDeletedNotes();
      return `Deleted ${notesText(purgedCount)} forever`;
    } catch (failure) {
      return report(failure);
    } finally {
      await loadDeletedNotes();
    }
  });
}
