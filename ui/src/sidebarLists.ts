// The lists the sidebar shows, derived from the store's notes and collections. Pure; the sidebar
// computes them once per change of the lists, not per row.

import { INBOX_ID, type CollectionSummary, type NoteSummary } from "./records";

/** The most notes one sidebar list shows; older ones are reached through search. */
export const SIDEBAR_LIST_LIMIT = 16;

const nameOrder = new Intl.Collator();

/**
 * The collections the sidebar shows: the default collection and every collection holding a note,
 * the default one first, the others by stored name in the user's locale.
 */
export function shownCollections(collections: readonly CollectionSummary[]): CollectionSummary[] {
  const inbox = collections.filter((collection) => collection.id === INBOX_ID);
  const others = collections
    .filter((collection) => collection.id !== INBOX_ID && collection.noteCount > 0)
    .sort((a, b) => nameOrder.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return [...inbox, ...others];
}

/** Each collection's first notes (at most SIDEBAR_LIST_LIMIT) in the order of `notes`, in one pass. */
export function notesByCollection(notes: readonly NoteSummary[]): Map<string, NoteSummary[]> {
  const lists = new Map<string, NoteSummary[]>();
  for (const note of notes) {
    const id = note.primaryCollectionId;
    if (id === null) continue;
    let list = lists.get(id);
    if (!list) {
      list = [];
      lists.set(id, list);
    }
    if (list.length < SIDEBAR_LIST_LIMIT) list.push(note);
  }
  return lists;
}

/** The notes listed under "All Notes": the first SIDEBAR_LIST_LIMIT of `notes`. */
export function allNotesList(notes: readonly NoteSummary[]): NoteSummary[] {
  return notes.slice(0, SIDEBAR_LIST_LIMIT);
}

/** One collection's newest notes as the backend lists them, with how many live notes it holds. */
export interface CollectionNotes {
  collectionId: string;
  noteCount: number;
  notes: NoteSummary[];
}

/**
 * What the sidebar shows, read from the backend in one bounded answer: the newest notes of all with
 * the number of live notes, and the newest notes of each collection the sidebar lists.
 */
export interface SidebarLists {
  liveCount: number;
  allNotes: NoteSummary[];
  collections: CollectionNotes[];
}

/** One window of a long list: `total` notes in all, `notes` from `offset` on. */
export interface NoteWindow {
  total: number;
  offset: number;
  notes: NoteSummary[];
}

export const EMPTY_SIDEBAR: SidebarLists = { liveCount: 0, allNotes: [], collections: [] };

/** Each listed collection's notes by collection id, at most SIDEBAR_LIST_LIMIT each. */
export function sidebarCollectionLists(sidebar: SidebarLists): Map<string, NoteSummary[]> {
  return new Map(
    sidebar.collections.map((list) => [list.collectionId, list.notes.slice(0, SIDEBAR_LIST_LIMIT)]),
  );
}

/** How many notes a collection holds by the sidebar's last read (0 when it lists none). */
export function sidebarNoteCount(sidebar: SidebarLists, collectionId: string | null): number {
  if (collectionId === null) return sidebar.liveCount;
  return sidebar.collections.find((list) => list.collectionId === collectionId)?.noteCount ?? 0;
}

function timeValue(timestamp: string): number {
  const value = Date.parse(timestamp);
  return Number.isNaN(value) ? Number.NEGATIVE_INFINITY : value;
}

/**
 * The notes the page knows: every note of the sidebar's lists and the given summaries (of tabs
 * that are in no list), each once, newest first. Among equal times the lists' order is kept.
 */
export function knownNotes(sidebar: SidebarLists, others: readonly NoteSummary[]): NoteSummary[] {
  const seen = new Map<string, NoteSummary>();
  const add = (note: NoteSummary) => {
    if (!seen.has(note.id)) seen.set(note.id, note);
  };
  sidebar.allNotes.forEach(add);
  for (const list of sidebar.collections) list.notes.forEach(add);
  others.forEach(add);
  return [...seen.values()]
    .map((note, index) => ({ note, index, time: timeValue(note.updatedAt) }))
    .sort((a, b) => (a.time === b.time ? a.index - b.index : b.time - a.time))
    .map((entry) => entry.note);
}

/** Both lists and the summaries of the open notes, as one refresh read them. */
export interface FreshLists {
  /** The notes the page knows after the refresh (see `knownNotes`). */
  notes: NoteSummary[];
  collections: CollectionSummary[];
  sidebar: SidebarLists;
  /** The note ids whose summaries the refresh asked for. */
  asked: string[];
}

interface OpenNotes {
  notes: NoteSummary[];
  openNoteIds: string[];
  previewNoteId: string | null;
  activeNoteId: string | null;
}

/**
 * The store's list fields after a refresh. A note opened while the refresh ran was not asked
 * about: its entry stays until the next refresh, so its tab keeps its title.
 */
export function freshListFields(
  lists: FreshLists,
  state: OpenNotes,
): { notes: NoteSummary[]; collections: CollectionSummary[]; sidebar: SidebarLists } {
  const listed = new Set(lists.notes.map((note) => note.id));
  const asked = new Set(lists.asked);
  const open = new Set<string | null>([...state.openNoteIds, state.previewNoteId, state.activeNoteId]);
  const kept = state.notes.filter((note) => open.has(note.id) && !listed.has(note.id) && !asked.has(note.id));
  return {
    notes: kept.length > 0 ? knownNotes(lists.sidebar, [...lists.notes, ...kept]) : lists.notes,
    collections: lists.collections,
    sidebar: lists.sidebar,
  };
}
