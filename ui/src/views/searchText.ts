// The words the search panel shows, derived from the store's search fields.

import type { WorkspaceFields } from "../workspaceStore";

type SearchView = Pick<WorkspaceFields, "searchQuery" | "searchState" | "searchError" | "searchResults">;

/** The line under the panel's label, in order of precedence. */
export function searchStatusLine(state: SearchView): string {
  const query = state.searchQuery.trim();
  if (query === "") return "Search every local note by title or content. Open tabs appear first.";
  if (state.searchState === "searching") return "Searching locally...";
  if (state.searchState === "error") return state.searchError || "Search failed locally.";
  if (state.searchResults.length === 0) return `No matches for "${query}".`;
  const count = state.searchResults.length;
  return `${count} ${count === 1 ? "match" : "matches"}. Use Arrow keys and Enter to open one.`;
}

/** The text shown in the result area instead of cards, or null when the cards are shown. */
export function searchAreaMessage(state: SearchView): string | null {
  if (state.searchQuery.trim() === "") {
    return "Start with a title word, a phrase from the note, or a recurring collection theme.";
  }
  if (state.searchState === "ready" && state.searchResults.length === 0)
    return "No note matches that query yet.";
  return null;
}
