// Running the full-text search for the store. Page-wide state: the debounce timer and the search
// generation; an answer is used only while the generation it was started under is still current.

import { api } from "./api";
import { anchorSearchSelection, errorText, openTabsFirst } from "./helpers";
import type { SearchResult } from "./records";
import { isDraftId } from "./tabs";

/** The store fields the search reads and writes. */
export interface SearchFields {
  searchQuery: string;
  searchState: "idle" | "searching" | "ready" | "error";
  searchResults: SearchResult[];
  searchError: string | null;
  searchSelectedIndex: number;
  openNoteIds: string[];
  activeNoteId: string | null;
}

/** The part of a store the search needs. */
export interface SearchStore {
  getState(): SearchFields;
  setState(partial: Partial<SearchFields>): void;
}

let debounceTimer: ReturnType<typeof setTimeout> | null = null;
let generation = 0;

/** Cancels a pending debounced search. */
export function cancelSearchDebounce(): void {
  if (debounceTimer !== null) {
    clearTimeout(debounceTimer);
    debounceTimer = null;
  }
}

/** Starts a new generation; answers of earlier ones are dropped. Returns the new generation. */
export function nextSearchGeneration(): number {
  generation += 1;
  return generation;
}

/** Schedules `run` after the search pause, replacing a pending one. */
export function debounceSearch(run: () => void, delayMs: number): void {
  cancelSearchDebounce();
  debounceTimer = setTimeout(() => {
    debounceTimer = null;
    run();
  }, delayMs);
}

function anchorId(activeNoteId: string | null): string | null {
  return activeNoteId !== null && !isDraftId(activeNoteId) ? activeNoteId : null;
}

/** Sends `query` and stores the answer while `startedUnder` is still the current generation. */
export async function runSearch(store: SearchStore, query: string, startedUnder: number): Promise<void> {
  try {
    const answer = await api.searchNotes(query);
    if (startedUnder !== generation) return;
    const state = store.getState();
    const results = openTabsFirst(answer, state.openNoteIds);
    store.setState({
      searchState: "ready",
      searchResults: results,
      searchError: null,
      searchSelectedIndex: anchorSearchSelection(
        results,
        anchorId(state.activeNoteId),
        state.searchSelectedIndex,
      ),
    });
  } catch (failure) {
    if (startedUnder !== generation) return;
    store.setState({
      searchState: "error",
      searchResults: [],
      searchError: errorText(failure),
      searchSelectedIndex: -1,
    });
  }
}

/**
 * Runs the current query again at once, without the pause, after a change that may alter the
 * results. Does nothing while the query is blank.
 */
export function rerunSearch(store: SearchStore): Promise<void> {
  cancelSearchDebounce();
  const query = store.getState().searchQuery.trim();
  if (query === "") return Promise.resolve();
  const startedUnder = nextSearchGeneration();
  store.setState({ searchState: "searching", searchError: null });
  return runSearch(store, query, startedUnder);
}

/** Forgets the timer and the generation (a fresh page starts without either). */
export function resetSearch(): void {
  cancelSearchDebounce();
  generation = 0;
}
