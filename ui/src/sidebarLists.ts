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
