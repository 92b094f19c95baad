// The WorkspaceStore: all working state of the page and every action that changes it. Views read
// the store and call its actions; only this module (through api.ts) talks to the backend.
//
// Late answers: every state change that follows a backend answer is computed from the state at
// the moment the answer arrives, and compares what was sent with what is there now before it
// overwrites anything the user may have changed meanwhile.

import { create } from "zustand";
import { api } from "./api";
import { cancelAutosave, currentSave, scheduleAutosave as restartAutosaveTimer, trackSave } from "./autosave";
import { showResult } from "./busy";
import {
  collectionActions,
  keptCollectionId,
  savedDraft,
  type CollectionActions,
  type Lists,
} from "./collections";
import { contentFingerprint } from "./contentFingerprint";
import { anchorSearchSelection, errorText, openTabsFirst } from "./helpers";
import { upsertSummary } from "./noteList";
import { EMPTY_SIDEBAR, freshListFields, knownNotes, type SidebarLists } from "./sidebarLists";
import {
  INBOX_ID,
  type CollectionSummary,
  type NoteRecord,
  type NoteSummary,
  type SearchResult,
} from "./records";
import { rerunSearch, searchActions, type SearchActions } from "./search";
import { normalizeLanguage, PLAIN_TEXT } from "./syntaxModes";
import { isDraftId, newDraftId, readOpenTabs, writeOpenTabsIfChanged } from "./tabs";
import {
  followUnsaved,
  forgetUnsaved,
  readShellKept,
  readUnsaved,
  resetUnsavedKeeper,
  shellKeep,
  type UnsavedText,
} from "./unsavedText";

export type LoadState = "idle" | "loading" | "ready" | "error";
export type SaveState = "idle" | "saving" | "saved" | "error";
export type SearchState = "idle" | "searching" | "ready" | "error";
export type Placement = "before" | "after";

export const UNTITLED = "Untitled";

export interface WorkspaceFields {
  loadState: LoadState;
  bootstrapError: string | null;
  /**
   * The notes the page knows, most recently updated first: those of the sidebar's lists and those
   * of the open tabs. Never the whole notebook.
   */
  notes: NoteSummary[];
  collections: CollectionSummary[];
  /** The sidebar's bounded lists as last read. */
  sidebar: SidebarLists;
  /** The pinned tabs in display order; may hold draft ids. */
  openNoteIds: string[];
  /** The note in the single preview tab; never also in `openNoteIds` while it is a preview. */
  previewNoteId: string | null;
  /** The collection selected in the sidebar; null means "All Notes". */
  activeCollectionId: string | null;
  activeNoteId: string | null;
  /** The last stored version of the active note, or the draft record of an active draft. */
  activeNote: NoteRecord | null;
  /** Raised whenever the editor must start a fresh session. */
  editorSessionKey: number;
  draftTitle: string;
  draftContent: string;
  draftLanguage: string;
  dirty: boolean;
  saveState: SaveState;
  saveError: string | null;
  searchQuery: string;
  searchState: SearchState;
  searchResults: SearchResult[];
  searchError: string | null;
  searchSelectedIndex: number;
  /** Said once after a start that brought back text an earlier run could not store; else null. */
  recoveryNotice: string | null;
}

/** The actions of the tab, draft and save concern; the collection and search actions come from their modules. */
export interface WorkspaceActions extends CollectionActions, SearchActions {
  /** Starts the page on the backend's lists; does nothing while a start is running. */
  bootstrap(): Promise<void>;
  /** Starts again after a failed start. */
  retryBootstrap(): Promise<void>;
  /** Opens a note as a pinned tab, saving what is pending first. */
  selectNote(noteId: string): Promise<void>;
  /** Opens a note in the preview tab, saving what is pending first. */
  previewNote(noteId: string): Promise<void>;
  promotePreviewTab(): void;
  /** Opens a new empty draft in a new last tab, saving what is pending first. */
  createNote(): Promise<void>;
  closeNoteTab(noteId: string): Promise<void>;
  reorderOpenTabs(draggedId: string, targetId: string, placement: Placement): void;
  setDraftTitle(title: string): void;
  setDraftContent(content: string): void;
  setDraftLanguage(language: string): void;
  /** Saves the active note when it has edits. Yields true when nothing unsaved is left. */
  flushActiveNote(): Promise<boolean>;
  /** Deletes the active note (or discards the active draft) without asking. */
  deleteActiveNote(): Promise<void>;
  /**
   * Shows the active stored note as it is stored now, when something else (the notes folder)
   * changed it and the editor holds no edit of its own; an edit keeps its text, and its save
   * keeps the other text beside it.
   */
  refreshActiveNote(): Promise<void>;
}

export type WorkspaceState = WorkspaceFields & WorkspaceActions;

/** The fields as the page starts. */
export const initialWorkspaceFields: WorkspaceFields = {
  loadState: "idle",
  bootstrapError: null,
  notes: [],
  collections: [],
  sidebar: EMPTY_SIDEBAR,
  openNoteIds: [],
  previewNoteId: null,
  activeCollectionId: INBOX_ID,
  activeNoteId: null,
  activeNote: null,
  editorSessionKey: 0,
  draftTitle: UNTITLED,
  draftContent: "",
  draftLanguage: PLAIN_TEXT,
  dirty: false,
  saveState: "idle",
  saveError: null,
  searchQuery: "",
  searchState: "idle",
  searchResults: [],
  searchError: null,
  searchSelectedIndex: -1,
  recoveryNotice: null,
};

// Set while bootstrap runs; holds back the writing of the tab list.
let bootstrapping = false;

// The syntax modes chosen for drafts that have nothing to store yet, by draft id: a draft left and
// opened again keeps its mode, and its first save stores it.
const draftLanguages = new Map<string, string>();

// ---------------------------------------------------------------------------------------------
// Pure rules

/** The title a save sends: the trimmed draft title, or "Untitled" when that is empty. */
export function storedTitle(draftTitle: string): string {
  const trimmed = draftTitle.trim();
  return trimmed === "" ? UNTITLED : trimmed;
}

/** Whether a title and body are worth storing: a real title, or a body that is not blank. */
export function isMeaningful(title: string, content: string): boolean {
  return title !== UNTITLED || content.trim() !== "";
}

/** The page-made record of a draft. */
export function draftRecord(id: string, title?: string, content?: string, language?: string): NoteRecord {
  const body = content ?? "";
  return {
    id,
    title: storedTitle(title ?? ""),
    content: body,
    contentPlain: body,
    createdAt: "",
    updatedAt: "",
    lastOpenedAt: null,
    status: "active",
    language: normalizeLanguage(language),
    primaryCollectionId: INBOX_ID,
    primaryCollectionName: "General",
    primaryCollectionConfidence: 1,
    aiSummary: null,
    autoTitleSource: null,
    autoTitleConfidence: null,
    collectionLinks: [],
    tags: [],
  };
}

// The search selection is anchored on the active note, or on nothing while a draft is active.
function searchAnchorId(activeNoteId: string | null): string | null {
  return activeNoteId !== null && !isDraftId(activeNoteId) ? activeNoteId : null;
}

// ---------------------------------------------------------------------------------------------
// The store

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => ({
  ...initialWorkspaceFields,

  bootstrap: async () => {
    if (get().loadState === "loading") return;
    await runBootstrap();
  },

  retryBootstrap: () => runBootstrap(),

  selectNote: async (noteId) => {
    const start = get();
    if (start.activeNoteId === noteId) {
      if (start.previewNoteId === noteId) get().promotePreviewTab();
      return;
    }
    const rememberedId = start.activeNoteId;
    if (!(await get().flushActiveNote())) return;
    try {
      const state = get();
      let tabs = state.openNoteIds;
      if (isDraftId(rememberedId) && state.activeNoteId === rememberedId) {
        tabs = tabs.filter((id) => id !== rememberedId);
      }
      if (!tabs.includes(noteId)) tabs = [...tabs, noteId];
      const previewId = state.previewNoteId === noteId ? null : state.previewNoteId;
      await openById(noteId, { tabs, previewId });
      void rerunSearchIfQuery();
    } catch (failure) {
      set({ saveState: "error", saveError: errorText(failure) });
    }
  },

  previewNote: async (noteId) => {
    const start = get();
    if (start.activeNoteId === noteId) {
      const pinned = start.openNoteIds.includes(noteId);
      if ((pinned && start.previewNoteId === null) || start.previewNoteId === noteId) return;
    }
    const rememberedId = start.activeNoteId;
    if (!(await get().flushActiveNote())) return;
    try {
      const state = get();
      let tabs = state.openNoteIds;
      if (isDraftId(rememberedId) && state.activeNoteId === rememberedId) {
        tabs = tabs.filter((id) => id !== rememberedId);
      }
      if (tabs.includes(noteId)) {
        if (state.activeNoteId === noteId) {
          set((current) => ({
            previewNoteId: null,
            searchSelectedIndex: anchorSearchSelection(
              current.searchResults,
              searchAnchorId(current.activeNoteId),
              current.searchSelectedIndex,
            ),
          }));
        } else {
          await openById(noteId, { tabs, previewId: null });
        }
      } else {
        await openById(noteId, { tabs, previewId: noteId });
      }
    } catch (failure) {
      set({ saveState: "error", saveError: errorText(failure) });
    }
  },

  promotePreviewTab: () => {
    set((state) => promotedPreview(state) ?? {});
    void rerunSearchIfQuery();
  },

  createNote: async () => {
    if (!(await get().flushActiveNote())) return;
    const draftId = newDraftId();
    activateDraft({ id: draftId, tabs: [...get().openNoteIds, draftId] });
  },

  closeNoteTab: async (noteId) => {
    const start = get();
    const pinned = start.openNoteIds.includes(noteId);
    if (!pinned && start.previewNoteId !== noteId) return;
    try {
      if (!pinned) {
        if (start.activeNoteId !== noteId) {
          set((state) => ({
            previewNoteId: null,
            searchSelectedIndex: anchorSearchSelection(
              state.searchResults,
              searchAnchorId(state.activeNoteId),
              state.searchSelectedIndex,
            ),
          }));
          return;
        }
        if (!(await get().flushActiveNote())) return;
        const state = get();
        if (!state.openNoteIds.includes(noteId)) {
          if (state.activeNoteId !== noteId) {
            set({ previewNoteId: null });
          } else if (state.openNoteIds.length === 0) {
            const draftId = newDraftId();
            activateDraft({ id: draftId, tabs: [draftId], previewId: null });
          } else {
            await openById(state.openNoteIds[state.openNoteIds.length - 1], {
              tabs: state.openNoteIds,
              previewId: null,
            });
          }
          return;
        }
        // Edited while the save ran, so it became a pinned tab: close it as one.
      }
      await closePinnedTab(noteId);
    } catch (failure) {
      set({ saveState: "error", saveError: errorText(failure) });
    }
  },

  reorderOpenTabs: (draggedId, targetId, placement) => {
    set((state) => {
      const tabs = state.openNoteIds;
      if (draggedId === targetId || !tabs.includes(draggedId) || !tabs.includes(targetId)) return {};
      const next = tabs.filter((id) => id !== draggedId);
      const at = next.indexOf(targetId) + (placement === "after" ? 1 : 0);
      next.splice(at, 0, draggedId);
      const results = openTabsFirst(state.searchResults, next);
      return {
        openNoteIds: next,
        searchResults: results,
        searchSelectedIndex: anchorSearchSelection(
          results,
          searchAnchorId(state.activeNoteId),
          state.searchSelectedIndex,
        ),
      };
    });
  },

  setDraftTitle: (title) => applyEdit({ draftTitle: title }),
  setDraftContent: (content) => applyEdit({ draftContent: content }),
  setDraftLanguage: (language) => applyEdit({ draftLanguage: normalizeLanguage(language) }),

  flushActiveNote: async () => {
    // Saves until what is stored is what the editor shows: text typed while a save ran is saved
    // by the next round, so whatever follows a true answer (a switch) leaves nothing behind.
    for (;;) {
      cancelAutosave();
      // Re-checked on every wake-up: another waiter may have started the next save first.
      let waited = false;
      for (let pending = currentSave(); pending; pending = currentSave()) {
        waited = true;
        await pending;
      }
      const state = get();
      if (waited && !state.dirty) return state.saveState !== "error";
      if (state.activeNoteId === null || state.activeNote === null || !state.dirty) return true;
      const id = state.activeNoteId;
      const title = storedTitle(state.draftTitle);
      const content = state.draftContent;
      const language = normalizeLanguage(state.draftLanguage);
      const meaningful = isMeaningful(title, content);

      if (isDraftId(id)) {
        if (!meaningful) {
          // Nothing to store yet; the syntax mode chosen for it waits for its first save.
          draftLanguages.set(id, language);
          activateDraft({
            id,
            title: state.draftTitle,
            content,
            language,
            tabs: state.openNoteIds,
            keepSession: true,
          });
          return true;
        }
        set({ saveState: "saving", saveError: null });
        if (!(await trackSave(storeDraft(id, title, content, language)))) return false;
        continue;
      }
      if (!meaningful) {
        activateNote(state.activeNote, { tabs: state.openNoteIds, noNewTab: true, keepSession: true });
        return true;
      }
      set({ saveState: "saving", saveError: null });
      if (!(await trackSave(storeNote(id, title, content, language)))) return false;
    }
  },

  refreshActiveNote: async () => {
    const { activeNoteId: id, activeNote: shown } = get();
    if (id === null || shown === null || isDraftId(id) || get().dirty || currentSave()) return;
    let record: NoteRecord;
    try {
      record = await api.getNote(id);
    } catch (failure) {
      if (isNoteGone(failure)) await closeNoteGoneElsewhere(id, shown.title);
      return; // unreadable: the next change tries again
    }
    const state = get();
    if (state.activeNoteId !== id || state.activeNote !== shown || state.dirty || currentSave()) return;
    const same =
      record.content === shown.content && record.title === shown.title && record.language === shown.language;
    if (same) set({ activeNote: record });
    else activateNote(record, { noNewTab: true });
  },

  deleteActiveNote: async () => {
    cancelAutosave();
    for (let pending = currentSave(); pending; pending = currentSave()) await pending;
    const state = get();
    const id = state.activeNoteId;
    if (id === null) return;
    try {
      if (isDraftId(id)) {
        const position = state.openNoteIds.indexOf(id);
        const tabs = state.openNoteIds.filter((tab) => tab !== id);
        if (tabs.length === 0) {
          const draftId = newDraftId();
          activateDraft({ id: draftId, tabs: [draftId] });
        } else {
          await openById(tabs[Math.max(0, position - 1)], { tabs });
        }
        return;
      }
      await api.deleteNote(id);
      const lists = await refreshLists();
      const current = get();
      const wasPreview = current.previewNoteId === id && !current.openNoteIds.includes(id);
      const position = current.openNoteIds.indexOf(id);
      const tabs = wasPreview ? current.openNoteIds : current.openNoteIds.filter((tab) => tab !== id);
      set({
        ...freshListFields(lists, current),
        openNoteIds: tabs,
        previewNoteId: wasPreview ? null : current.previewNoteId,
        activeCollectionId: keptCollectionId(current.activeCollectionId, lists.collections),
      });
      await openNeighbour(tabs, wasPreview, position, false);
      void rerunSearchIfQuery();
    } catch (failure) {
      set({ saveState: "error", saveError: errorText(failure) });
    }
  },

  ...collectionActions({
    get,
    set,
    refreshLists,
    openNeighbour,
    rerunSearch: rerunSearchIfQuery,
  }),

  ...searchActions({ getState: get, setState: set }, (noteId) => get().selectNote(noteId)),
}));

const store = useWorkspaceStore;

// ---------------------------------------------------------------------------------------------
// Internal operations

async function runBootstrap(): Promise<void> {
  const persistedTabs = readOpenTabs();
  bootstrapping = true;
  // Everything but the save and search state starts afresh.
  const current = store.getState();
  store.setState({
    ...initialWorkspaceFields,
    loadState: "loading",
    dirty: current.dirty,
    saveState: current.saveState,
    saveError: current.saveError,
    searchQuery: current.searchQuery,
    searchState: current.searchState,
    searchResults: current.searchResults,
    searchError: current.searchError,
    searchSelectedIndex: current.searchSelectedIndex,
  });
  try {
    const [recovered, ...older] = await unsavedEntries();
    // Only one text can go back into the editor; any other becomes a note of its own.
    for (const entry of older) await storeAsNewNote(entry);
    // Only the restored tabs are looked up, not the whole notebook.
    const lists = await refreshLists([...persistedTabs, ...(recovered ? [recovered.id] : [])]);
    const known = new Set(lists.notes.map((note) => note.id));
    const kept = persistedTabs.filter((id) => known.has(id));
    let record: NoteRecord | null = null;
    if (recovered && !isDraftId(recovered.id) && known.has(recovered.id)) {
      record = await api.getNote(recovered.id).catch(() => null);
    }
    const draftId = newDraftId();
    store.setState({
      openNoteIds: [draftId, ...kept],
      loadState: "ready",
      notes: lists.notes,
      collections: lists.collections,
      sidebar: lists.sidebar,
      previewNoteId: null,
      activeCollectionId: INBOX_ID,
    });
    if (!recovered) {
      activateDraft({ id: draftId });
    } else {
      if (record !== null) {
        activateNote(record, { tabs: kept.includes(record.id) ? kept : [...kept, record.id] });
      } else {
        // A draft, or a note deleted since: the text comes back as a draft.
        activateDraft({ id: draftId, tabs: [...kept, draftId] });
      }
      store.setState({
        draftTitle: recovered.title,
        draftContent: recovered.content,
        draftLanguage: normalizeLanguage(recovered.language),
        dirty: true,
        recoveryNotice: RECOVERED_TEXT,
      });
      if (recovered.id !== store.getState().activeNoteId) forgetUnsaved(recovered.id);
      scheduleAutosave();
    }
  } catch (failure) {
    store.setState({ loadState: "error", bootstrapError: errorText(failure) });
  } finally {
    bootstrapping = false;
    writeTabsIfReady(store.getState());
  }
}

export const RECOVERED_TEXT =
  "Quillnest stopped before your last changes were saved; they are back in the editor.";

// Set while the shell holds a kept text that the editor has not stored yet.
let shellKeptPending = false;

/** The unsaved texts an earlier run left behind (local storage and the shell's), newest first. */
async function unsavedEntries(): Promise<UnsavedText[]> {
  const entries = readUnsaved();
  const shellKept = await readShellKept();
  if (shellKept !== null) {
    shellKeptPending = true;
    // The same id in both places is the same text; the later of the two wins.
    const local = entries.find((entry) => entry.id === shellKept.id);
    if (!local) entries.push(shellKept);
    else if (local.keptAt < shellKept.keptAt) entries.splice(entries.indexOf(local), 1, shellKept);
  }
  const worth: UnsavedText[] = [];
  for (const entry of entries) {
    if (isMeaningful(storedTitle(entry.title), entry.content)) worth.push(entry);
    else forgetUnsaved(entry.id);
  }
  return worth.sort((a, b) => b.keptAt - a.keptAt);
}

async function storeAsNewNote(entry: UnsavedText): Promise<void> {
  try {
    await api.createNote({
      title: storedTitle(entry.title),
      content: entry.content,
      language: normalizeLanguage(entry.language),
    });
    forgetUnsaved(entry.id);
  } catch {
    // Left where it is for the next start.
  }
}

/**
 * The sidebar's lists, the collections and the summaries of the open notes (and of `extraIds`),
 * read at the same time. A failing collection list reads as empty.
 */
async function refreshLists(extraIds: readonly string[] = []): Promise<Lists> {
  const state = store.getState();
  const asked = [
    ...new Set([...state.openNoteIds, state.previewNoteId, state.activeNoteId, ...extraIds]),
  ].filter((id): id is string => id !== null && !isDraftId(id));
  const [sidebar, collections, summaries] = await Promise.all([
    api.listSidebar(),
    api.listCollections().catch((): CollectionSummary[] => []),
    asked.length > 0 ? api.getNoteSummaries(asked) : Promise.resolve([]),
  ]);
  return { notes: knownNotes(sidebar, summaries), collections, sidebar, asked };
}

interface ActivationOptions {
  /** Replacement tab list. */
  tabs?: string[];
  /** Replacement preview id; undefined leaves it, null clears it. */
  previewId?: string | null;
  /** Keep the editor session (no fresh undo history). */
  keepSession?: boolean;
}

interface DraftOptions extends ActivationOptions {
  id?: string;
  /** The title field exactly as typed (even empty); the draft's record still falls back to "Untitled". */
  title?: string;
  content?: string;
  language?: string;
}

function activateDraft(options: DraftOptions = {}): void {
  const record = draftRecord(options.id ?? newDraftId(), options.title, options.content, options.language);
  store.setState((state) => ({
    activeNoteId: record.id,
    activeNote: record,
    openNoteIds:
      options.tabs ??
      (state.openNoteIds.includes(record.id) ? state.openNoteIds : [...state.openNoteIds, record.id]),
    previewNoteId: options.previewId !== undefined ? options.previewId : state.previewNoteId,
    editorSessionKey: options.keepSession ? state.editorSessionKey : state.editorSessionKey + 1,
    draftTitle: options.title ?? record.title,
    draftContent: record.content,
    draftLanguage: record.language,
    dirty: false,
    saveState: "idle",
    saveError: null,
    searchSelectedIndex: anchorSearchSelection(state.searchResults, null, state.searchSelectedIndex),
  }));
}

interface NoteActivationOptions extends ActivationOptions {
  /** Leave the tab list alone even when the note has no tab. */
  noNewTab?: boolean;
}

function activateNote(record: NoteRecord, options: NoteActivationOptions = {}): void {
  store.setState((state) => {
    let tabs = options.tabs ?? state.openNoteIds;
    if (!options.tabs && !options.noNewTab && !tabs.includes(record.id)) tabs = [...tabs, record.id];
    return {
      activeNoteId: record.id,
      activeNote: record,
      openNoteIds: tabs,
      previewNoteId: options.previewId !== undefined ? options.previewId : state.previewNoteId,
      editorSessionKey: options.keepSession ? state.editorSessionKey : state.editorSessionKey + 1,
      draftTitle: record.title,
      draftContent: record.content,
      draftLanguage: normalizeLanguage(record.language),
      dirty: false,
      saveState: "idle",
      saveError: null,
      searchSelectedIndex: anchorSearchSelection(state.searchResults, record.id, state.searchSelectedIndex),
    };
  });
}

/** Activates a draft id as an empty draft, or fetches a stored note (recording the opening). */
async function openById(id: string, options: NoteActivationOptions = {}): Promise<void> {
  if (isDraftId(id)) {
    activateDraft({ ...options, id, content: "", language: draftLanguages.get(id) });
    return;
  }
  const leaving = store.getState().activeNoteId;
  const editsBefore = editCount;
  const record = await api.getNote(id);
  // Text typed while the note was fetched is stored before the editor changes over; when it
  // cannot be, the editor keeps it and shows why. (Edits from before are the caller's to handle:
  // saved already, or being discarded.)
  if (editCount !== editsBefore && store.getState().dirty) {
    if (!(await store.getState().flushActiveNote())) return;
  }
  const state = store.getState();
  let tabs =
    options.tabs ?? (state.openNoteIds.includes(id) ? state.openNoteIds : [...state.openNoteIds, id]);
  const stored = state.activeNoteId;
  if (isDraftId(leaving) && stored !== null && stored !== leaving) {
    // The draft being left was stored meanwhile: its tab carries the note's id now.
    tabs = tabs.map((tab) => (tab === leaving ? stored : tab));
  }
  store.setState({ notes: upsertSummary(state.notes, record), openNoteIds: tabs });
  activateNote(record, { ...options, tabs });
}

// The open note was deleted elsewhere (the notes folder brought the deletion) and holds no edit of
// this window's: its tab goes, as after a delete here.
async function closeNoteGoneElsewhere(noteId: string, title: string): Promise<void> {
  const state = store.getState();
  if (state.activeNoteId !== noteId || state.dirty || currentSave()) return;
  const wasPreview = state.previewNoteId === noteId && !state.openNoteIds.includes(noteId);
  const position = state.openNoteIds.indexOf(noteId);
  const tabs = wasPreview ? state.openNoteIds : state.openNoteIds.filter((tab) => tab !== noteId);
  store.setState({ openNoteIds: tabs, previewNoteId: wasPreview ? null : state.previewNoteId });
  await openNeighbour(tabs, wasPreview, position, false);
  showResult(`${title} was deleted elsewhere; it is in Recently deleted`);
}

/**
 * After the active note went away: a new draft as the only tab when no tab is left; else the last
 * tab when the note was the preview (the preview is cleared), or the tab at its former position
 * minus one, clamped to the first and falling back to the first.
 */
async function openNeighbour(
  tabs: string[],
  activeWasPreview: boolean,
  formerPosition: number,
  clearPreview: boolean,
): Promise<void> {
  if (tabs.length === 0) {
    const draftId = newDraftId();
    activateDraft({ id: draftId, tabs: [draftId], previewId: null });
  } else if (activeWasPreview) {
    await openById(tabs[tabs.length - 1], { tabs, previewId: null });
  } else {
    const neighbour = tabs[Math.max(formerPosition - 1, 0)] ?? tabs[0];
    await openById(neighbour, clearPreview ? { tabs, previewId: null } : { tabs });
  }
}

async function closePinnedTab(noteId: string): Promise<void> {
  let target = noteId;
  if (store.getState().activeNoteId === noteId) {
    if (!(await store.getState().flushActiveNote())) return;
    const activeId = store.getState().activeNoteId;
    // A draft stored by that flush lives on under its new id.
    if (isDraftId(noteId) && activeId !== null && activeId !== noteId) target = activeId;
  }
  const state = store.getState();
  const position = state.openNoteIds.indexOf(target);
  if (position < 0) return;
  const tabs = state.openNoteIds.filter((id) => id !== target);
  if (state.activeNoteId !== target) {
    store.setState({ openNoteIds: tabs });
    void rerunSearchIfQuery();
    return;
  }
  if (tabs.length === 0) {
    const draftId = newDraftId();
    activateDraft({ id: draftId, tabs: [draftId] });
  } else {
    await openById(tabs[Math.max(0, position - 1)], { tabs });
  }
  void rerunSearchIfQuery();
}

function promotedPreview(state: WorkspaceState): Partial<WorkspaceFields> | null {
  const previewId = state.previewNoteId;
  if (previewId === null || previewId !== state.activeNoteId) return null;
  const tabs = state.openNoteIds.includes(previewId) ? state.openNoteIds : [...state.openNoteIds, previewId];
  const results = openTabsFirst(state.searchResults, tabs);
  return {
    openNoteIds: tabs,
    previewNoteId: null,
    searchResults: results,
    searchSelectedIndex: anchorSearchSelection(
      results,
      searchAnchorId(state.activeNoteId),
      state.searchSelectedIndex,
    ),
  };
}

// Counts the edits of this page, so a switch can tell whether the person typed while it waited.
let editCount = 0;

function applyEdit(
  field: Partial<Pick<WorkspaceFields, "draftTitle" | "draftContent" | "draftLanguage">>,
): void {
  editCount += 1;
  let promoted = false;
  store.setState((state) => {
    const promotion = promotedPreview(state);
    promoted = promotion !== null;
    return { ...promotion, ...field, dirty: true, saveState: "idle", saveError: null };
  });
  scheduleAutosave();
  if (promoted) void rerunSearchIfQuery();
}

function scheduleAutosave(): void {
  restartAutosaveTimer(() => store.getState().flushActiveNote());
}

function sameDraft(state: WorkspaceFields, title: string, content: string, language: string): boolean {
  return (
    storedTitle(state.draftTitle) === title &&
    state.draftContent === content &&
    normalizeLanguage(state.draftLanguage) === language
  );
}

// The first save of a draft: creates the note and puts its id in place of the draft's. Once the
// backend has the note, the draft is that note whatever the list refresh after it does, so the next
// edit saves it instead of creating it a second time; a failed refresh is reported as the error.
async function storeDraft(
  draftId: string,
  title: string,
  content: string,
  language: string,
): Promise<boolean> {
  let record: NoteRecord;
  try {
    record = await api.createNote({ title, content, language });
    draftLanguages.delete(draftId);
  } catch (failure) {
    store.setState({ saveState: "error", saveError: errorText(failure) });
    return false;
  }
  let lists: Lists | null = null;
  let refreshError: string | null = null;
  try {
    lists = await refreshLists([record.id]);
  } catch (failure) {
    refreshError = errorText(failure);
  }
  store.setState((state) => {
    const stillActive = state.activeNoteId === draftId;
    const unchanged = stillActive && sameDraft(state, title, content, language);
    const collections = lists ? lists.collections : state.collections;
    const activeCollectionId =
      state.activeCollectionId !== null && state.activeCollectionId !== record.primaryCollectionId
        ? record.primaryCollectionId
        : keptCollectionId(state.activeCollectionId, collections);
    return {
      ...(lists ? freshListFields(lists, state) : { notes: upsertSummary(state.notes, record) }),
      collections,
      openNoteIds: state.openNoteIds.map((id) => (id === draftId ? record.id : id)),
      activeCollectionId,
      ...(stillActive ? { activeNoteId: record.id, activeNote: record } : {}),
      ...(unchanged ? savedDraft(record) : { saveState: "idle" as const }),
      saveError: null,
      ...(refreshError !== null ? { saveState: "error" as const, saveError: refreshError } : {}),
      searchSelectedIndex: anchorSearchSelection(
        state.searchResults,
        stillActive ? record.id : searchAnchorId(state.activeNoteId),
        state.searchSelectedIndex,
      ),
    };
  });
  if (store.getState().dirty) scheduleAutosave();
  if (refreshError !== null) return false;
  void rerunSearchIfQuery();
  return true;
}

/** What the backend answers for a save of a note that is no longer there. */
const NOTE_GONE_ON_SAVE = "Cannot save note because it does not exist.";

/** Whether a read failed because the note is gone (deleted or purged), not for another reason. */
const isNoteGone = (failure: unknown) => errorText(failure).startsWith("Note not found");

// A later save of a stored note. A note deleted elsewhere (another computer, through the notes
// folder) while it was being edited comes back with the edit; one removed for good meanwhile
// becomes a new note holding it. Either way nothing typed is lost.
async function storeNote(
  noteId: string,
  title: string,
  content: string,
  language: string,
  afterRestore = false,
): Promise<boolean> {
  try {
    const began = store.getState().activeNote;
    const baseContentHash = began?.id === noteId ? contentFingerprint(began.content) : undefined;
    const { conflictCopy, ...record } = await api.saveNote({
      id: noteId,
      title,
      content,
      language,
      baseContentHash,
    });
    if (conflictCopy) {
      showResult(
        `${record.title} had changed elsewhere while you edited it; that text is kept as "${conflictCopy.title}"`,
      );
    }
    const lists = await refreshLists();
    store.setState((state) => {
      const stillActive = state.activeNoteId === noteId;
      const unchanged = stillActive && sameDraft(state, title, content, language);
      return {
        ...freshListFields(lists, state),
        activeCollectionId: keptCollectionId(state.activeCollectionId, lists.collections),
        ...(stillActive ? { activeNote: record } : {}),
        ...(unchanged ? savedDraft(record) : { saveState: "idle" as const }),
        saveError: null,
      };
    });
    void rerunSearchIfQuery();
    if (store.getState().dirty) scheduleAutosave();
    if (afterRestore) showResult(`${record.title} had been deleted elsewhere; your edit brought it back`);
    return true;
  } catch (failure) {
    if (errorText(failure) === NOTE_GONE_ON_SAVE) {
      if (!afterRestore) {
        await api.restoreNotes([noteId]).catch(() => undefined); // the save says whether it came back
        return storeNote(noteId, title, content, language, true);
      }
      const kept = await storeDraft(noteId, title, content, language);
      if (kept) showResult("The note had been removed elsewhere; your text is kept as a new note");
      return kept;
    }
    store.setState({ saveState: "error", saveError: errorText(failure) });
    return false;
  }
}

function rerunSearchIfQuery(): Promise<void> {
  return rerunSearch(store);
}

function writeTabsIfReady(state: WorkspaceFields): void {
  if (bootstrapping || state.loadState !== "ready") return;
  writeOpenTabsIfChanged(state.openNoteIds);
}

store.subscribe((state) => {
  writeTabsIfReady(state);
  if (state.loadState !== "ready") return;
  followUnsaved(state);
  if (shellKeptPending && !state.dirty) {
    shellKeptPending = false;
    shellKeep(null).catch(() => undefined);
  }
});

/** Puts the store back to its first state (a fresh page); for tests and the page's own reload. */
export function resetWorkspaceStore(): void {
  bootstrapping = false;
  draftLanguages.clear();
  shellKeptPending = false;
  resetUnsavedKeeper();
  store.setState({ ...initialWorkspaceFields });
}
