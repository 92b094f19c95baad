// The search panel's store actions and the search runner behind them. Page-wide state: the
// debounce timer and the search generation; an answer is used only while the generation it was
// started under is still current.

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

/** Pause after the last keystroke before the query is sent. */
export const SEARCH_DELAY_MS = 120;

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

/**
 * The selection after an arrow key: nothing without results; from no selection, +1 gives the first
 * result and -1 the last; otherwise one step, wrapping around at both ends.
 */
export function steppedSelection(count: number, index: number, step: 1 | -1): number {
  if (count === 0) return index;
  if (index < 0 || index >= count) return step > 0 ? 0 : count - 1;
  return (index + step + count) % count;
}

/** The search actions the store composes. */
export interface SearchActions {
  /** Takes the input as typed and searches its trimmed text after the pause; blank clears. */
  setSearchQuery(text: string): void;
  /** Forgets the query, the results and any pending or late answer. */
  clearSearch(): void;
  /** Moves the highlighted result by one, wrapping around. */
  moveSearchSelection(step: 1 | -1): void;
  /** Highlights the result at `index`; an index outside the results is ignored. */
  setSearchSelectedIndex(index: number): void;
  /** Highlights the result at `index` and opens its note as a pinned tab. */
  selectSearchResult(index: number): Promise<void>;
  /** Opens the highlighted result, or the first when none is highlighted. */
  selectHighlightedSearchResult(): Promise<void>;
}

/** The search actions on `store`; `selectNote` opens a note as a pinned tab. */
export function searchActions(
  store: SearchStore,
  selectNote: (noteId: string) => Promise<void>,
): SearchActions {
  const selectSearchResult = async (index: number) => {
    const result = store.getState().searchResults[index];
    if (!result) return;
    store.setState({ searchSelectedIndex: index });
    await selectNote(result.id);
  };
  return {
    setSearchQuery: (text) => {
      cancelSearchDebounce();
      const query = text.trim();
      const startedUnder = nextSearchGeneration();
      if (query === "") {
        store.setState({
          searchQuery: text,
          searchState: "idle",
          searchResults: [],
          searchError: null,
          searchSelectedIndex: -1,
        });
        return;
      }
      // The shown results stay until the answer comes.
      store.setState({ searchQuery: text, searchState: "searching", searchError: null });
      debounceSearch(() => void runSearch(store, query, startedUnder), SEARCH_DELAY_MS);
    },

    clearSearch: () => {
      cancelSearchDebounce();
      nextSearchGeneration();
      store.setState({
        searchQuery: "",
        searchState: "idle",
        searchResults: [],
        searchError: null,
        searchSelectedIndex: -1,
      });
    },

    moveSearchSelection: (step) => {
      const { searchResults, searchSelectedIndex } = store.getState();
      const next = steppedSelection(searchResults.length, searchSelectedIndex, step);
      if (next !== searchSelectedIndex) store.setState({ searchSelectedIndex: next });
    },

    setSearchSelectedIndex: (index) => {
      const { searchResults, searchSelectedIndex } = store.getState();
      if (!Number.isInteger(index) || index < 0 || index >= searchResults.length) return;
      if (index !== searchSelectedIndex) store.setState({ searchSelectedIndex: index });
    },

    selectSearchResult,

    selectHighlightedSearchResult: () => {
      const index = store.getState().searchSelectedIndex;
      return selectSearchResult(index < 0 ? 0 : index);
    },
  };
}
