// The sidebar's store actions: choosing a collection, renaming and moving notes, renaming and
// deleting collections, deleting a note that is not the active one. Every action that reaches the
// backend refreshes both lists afterwards and re-runs an open search; a failure is reported
// through `saveState` and `saveError` and leaves the lists as they were.

import { api } from "./api";
import { runBusy } from "./busy";
import { collectionDisplayName, errorText } from "./helpers";
import { INBOX_ID, type CollectionSummary, type NoteRecord } from "./records";
import { normalizeLanguage } from "./syntaxModes";
import { freshListFields, type FreshLists } from "./sidebarLists";
import type { WorkspaceFields, WorkspaceState } from "./workspaceStore";

/** Both lists as one refresh read them. */
export type Lists = FreshLists;

/** What the collection actions need from the store they are composed into. */
export interface CollectionStoreKit {
  get(): WorkspaceState;
  set(change: Partial<WorkspaceFields> | ((state: WorkspaceState) => Partial<WorkspaceFields>)): void;
  /** Reads both lists at the same time; a failing collection list reads as empty. */
  refreshLists(): Promise<Lists>;
  /**
   * After the active note went away: a new draft as the only tab when `tabs` is empty; else the
   * last tab when the note was the preview, or the tab at its former position minus one.
   */
  openNeighbour(
    tabs: string[],
    activeWasPreview: boolean,
    formerPosition: number,
    clearPreview: boolean,
  ): Promise<void>;
  /** Runs an open search again at once. */
  rerunSearch(): Promise<void>;
}

/** The collection actions the store composes. */
export interface CollectionActions {
  /** Selects a collection in the sidebar, or "All Notes" with null; nothing else changes. */
  setActiveCollectionId(collectionId: string | null): void;
  /** Gives a note a new title; a blank title sends nothing. The active note is saved as typed. */
  renameNote(noteId: string, title: string): Promise<void>;
  /** Renames a collection; a blank name sends nothing. Shown as busy, refused while another runs. */
  renameCollection(collectionId: string, name: string): Promise<void>;
  /**
   * Files a note in a collection by hand, saving the active note's edits first. Shown as busy,
   * refused while another long action runs.
   */
  moveNoteToCollection(noteId: string, collectionId: string): Promise<void>;
  /**
   * Deletes a collection and the notes filed in it, closing their tabs; shown as busy while it runs
   * and refused while another long action runs. Its result offers an Undo that restores those notes.
   */
  deleteCollection(collectionId: string): Promise<void>;
  /** Deletes a note without asking; the active note goes through `deleteActiveNote`. */
  deleteNoteById(noteId: string): Promise<void>;
  /**
   * Reads both lists again after a change the page did not make (an import, another program on the
   * same notebook) and re-runs an open search. Rejects with the failure and leaves the lists as they
   * were; the caller decides whether to show it.
   */
  reloadLists(): Promise<void>;
}

/** The draft fields once `record` holds what the editor shows: nothing is left to save. */
export function savedDraft(record: NoteRecord) {
  return {
    draftTitle: record.title,
    draftContent: record.content,
    draftLanguage: normalizeLanguage(record.language),
    dirty: false,
    saveState: "saved" as const,
  };
}

/** The selected collection after a refresh: kept while the fresh list holds it, else null. */
export function keptCollectionId(
  current: string | null,
  collections: readonly CollectionSummary[],
): string | null {
  return current !== null && collections.some((collection) => collection.id === current) ? current : null;
}

/**
 * The active note's collection names after a collection was renamed or deleted: the primary name
 * and the link names from the fresh list, and only the links whose collection still exists (the
 * default collection always does).
 */
export function withFreshCollectionNames(
  note: NoteRecord | null,
  collections: readonly CollectionSummary[],
): NoteRecord | null {
  if (!note) return note;
  const names = new Map(collections.map((collection) => [collection.id, collection.name]));
  const primaryId = note.primaryCollectionId;
  const primaryName = primaryId !== null ? names.get(primaryId) : undefined;
  return {
    ...note,
    primaryCollectionName: primaryName ?? note.primaryCollectionName,
    collectionLinks: note.collectionLinks
      .filter((link) => link.collectionId === INBOX_ID || names.has(link.collectionId))
      .map((link) => ({ ...link, collectionName: names.get(link.collectionId) ?? link.collectionName })),
  };
}

export function collectionActions(kit: CollectionStoreKit): CollectionActions {
  const { get, set, refreshLists, openNeighbour, rerunSearch } = kit;
  const fail = (failure: unknown) => set({ saveState: "error", saveError: errorText(failure) });

  /**
   * Deletes the collection, then updates the lists and tabs; gives the ids of the notes deleted
   * with it, or null when it failed (and said so).
   */
  const deleteCollectionNow = async (collectionId: string): Promise<string[] | null> => {
    try {
      const { deletedNoteIds } = await api.deleteCollection(collectionId);
      const doomed = new Set(deletedNoteIds);
      const lists = await refreshLists();
      const state = get();
      const activeId = state.activeNoteId;
      const tabs = state.openNoteIds.filter((id) => !doomed.has(id));
      const previewNoteId =
        state.previewNoteId !== null && doomed.has(state.previewNoteId) ? null : state.previewNoteId;
      const kept = {
        ...freshListFields(lists, state),
        openNoteIds: tabs,
        previewNoteId,
        activeCollectionId: keptCollectionId(state.activeCollectionId, lists.collections),
      };
      if (activeId === null || !doomed.has(activeId)) {
        set({ ...kept, activeNote: withFreshCollectionNames(state.activeNote, lists.collections) });
      } else {
        const activeWasPreview = state.previewNoteId === activeId && !state.openNoteIds.includes(activeId);
        set(kept);
        await openNeighbour(tabs, activeWasPreview, state.openNoteIds.indexOf(activeId), true);
      }
      void rerunSearch();
      return deletedNoteIds;
    } catch (failure) {
      fail(failure);
      return null;
    }
  };

  /** Files the note by hand (saving the active note's edits first); gives `done`, or null. */
  const moveNow = async (noteId: string, collectionId: string, done: string): Promise<string | null> => {
    if (get().activeNoteId === noteId && !(await get().flushActiveNote())) return null;
    try {
      const record = await api.moveNoteToCollection(noteId, collectionId);
      const lists = await refreshLists();
      set((state) => {
        const base = {
          ...freshListFields(lists, state),
          activeCollectionId: keptCollectionId(state.activeCollectionId, lists.collections),
        };
        if (state.activeNoteId !== noteId) return base;
        // Text typed while the move ran is newer than the record: it stays, and its autosave
        // is already scheduled.
        if (state.dirty) return { ...base, activeNote: record };
        return { ...base, activeNote: record, ...savedDraft(record), saveError: null };
      });
      void rerunSearch();
      return done;
    } catch (failure) {
      fail(failure);
      return null;
    }
  };

  /**
   * Undoes a collection's delete: its notes come back and the backend files them again, which
   * brings the collection back when their topic still makes one. A name the user had given it is
   * given again (the delete took the collection's row with it).
   */
  const undoDeleteCollection = async (collectionId: string, name: string, ids: string[]) => {
    try {
      await api.restoreNotes(ids);
      await get().reloadLists();
      const back = get().collections.find((collection) => collection.id === collectionId);
      if (back && back.name.trim() !== name && collectionId !== INBOX_ID) {
        await api.renameCollection(collectionId, name);
        await get().reloadLists();
      }
    } catch (failure) {
      fail(failure);
      return null;
    }
    return `Restored ${name}'s ${ids.length === 1 ? "note" : `${ids.length} notes`}`;
  };

  return {
    setActiveCollectionId: (collectionId) => set({ activeCollectionId: collectionId }),

    reloadLists: async () => {
      const lists = await refreshLists();
      set((state) => ({
        ...freshListFields(lists, state),
        activeCollectionId: keptCollectionId(state.activeCollectionId, lists.collections),
        activeNote: withFreshCollectionNames(state.activeNote, lists.collections),
      }));
      void rerunSearch();
    },

    renameNote: async (noteId, title) => {
      const trimmed = title.trim();
      if (trimmed === "") return;
      try {
        if (get().activeNoteId === noteId) {
          get().setDraftTitle(trimmed);
          if (!(await get().flushActiveNote())) return;
          void rerunSearch();
        } else {
          const note = await api.getNote(noteId);
          await api.saveNote({
            id: note.id,
            title: trimmed,
            content: note.content,
            language: normalizeLanguage(note.language),
          });
          await get().reloadLists();
        }
      } catch (failure) {
        fail(failure);
      }
    },

    renameCollection: async (collectionId, name) => {
      const trimmed = name.trim();
      if (trimmed === "") return;
      const before = get().collections.find((candidate) => candidate.id === collectionId);
      const old = collectionDisplayName(collectionId, before?.name ?? "", "Untitled collection");
      await runBusy(`Renaming ${old}…`, async () => {
        try {
          await api.renameCollection(collectionId, trimmed);
          await get().reloadLists();
          return `Renamed ${old} to ${trimmed}`;
        } catch (failure) {
          fail(failure);
          return null;
        }
      });
    },

    moveNoteToCollection: async (noteId, collectionId) => {
      const note = get().notes.find((candidate) => candidate.id === noteId);
      const title = note?.title.trim() || "Untitled";
      const target = get().collections.find((candidate) => candidate.id === collectionId);
      const where = collectionDisplayName(collectionId, target?.name ?? "", "Untitled collection");
      await runBusy(`Moving ${title}…`, () => moveNow(noteId, collectionId, `Moved ${title} to ${where}`));
    },

    deleteCollection: async (collectionId) => {
      const collection = get().collections.find((candidate) => candidate.id === collectionId);
      const name = collectionDisplayName(collectionId, collection?.name ?? "", "Untitled collection");
      await runBusy(`Deleting ${name}…`, async () => {
        const ids = await deleteCollectionNow(collectionId);
        if (ids === null) return null;
        const text = `Deleted ${name} and ${ids.length === 1 ? "its note" : `its ${ids.length} notes`}`;
        if (ids.length === 0) return text;
        const label = `Restoring ${ids.length === 1 ? "1 note" : `${ids.length} notes`}…`;
        return { text, undo: { label, run: () => undoDeleteCollection(collectionId, name, ids) } };
      });
    },

    deleteNoteById: async (noteId) => {
      if (get().activeNoteId === noteId) {
        await get().deleteActiveNote();
        return;
      }
      try {
        await api.deleteNote(noteId);
        const lists = await refreshLists();
        set((state) => ({
          ...freshListFields(lists, state),
          openNoteIds: state.openNoteIds.filter((id) => id !== noteId),
          previewNoteId: state.previewNoteId === noteId ? null : state.previewNoteId,
          activeCollectionId: keptCollectionId(state.activeCollectionId, lists.collections),
        }));
        void rerunSearch();
      } catch (failure) {
        fail(failure);
      }
    },
  };
}
