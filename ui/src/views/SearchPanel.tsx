// The search panel: a dialog that searches every stored note and opens a result. The query lives
// only while the panel is open; every way of closing it clears the search.

import { memo, useCallback, useEffect, useRef } from "react";
import { useShallow } from "zustand/react/shallow";
import { collectionDisplayName } from "../helpers";
import { splitHighlights, unmarkedText } from "../highlight";
import type { SearchResult } from "../records";
import { useWorkspaceStore } from "../workspaceStore";
import { Modal } from "./Modal";
import { searchAreaMessage, searchStatusLine } from "./searchText";
import { revealScroll } from "./tabGeometry";
import { formatNoteTime } from "./viewText";

export interface SearchPanelProps {
  open: boolean;
  /** Raised by the opener each time it opens the panel: the input takes the focus again. */
  focusSignal: number;
  onClose(): void;
}

export function SearchPanel({ open, focusSignal, onClose }: SearchPanelProps) {
  return open ? <OpenSearchPanel focusSignal={focusSignal} onClose={onClose} /> : null;
}

function OpenSearchPanel({ focusSignal, onClose }: Omit<SearchPanelProps, "open">) {
  const search = useWorkspaceStore(
    useShallow((state) => ({
      searchQuery: state.searchQuery,
      searchState: state.searchState,
      searchError: state.searchError,
      searchResults: state.searchResults,
      searchSelectedIndex: state.searchSelectedIndex,
      openNoteIds: state.openNoteIds,
    })),
  );
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const closingRef = useRef(false);

  // Every opening, also of a panel that is already open, focuses the input with its text selected.
  useEffect(() => {
    const input = inputRef.current;
    input?.focus();
    input?.select();
  }, [focusSignal]);

  // However the panel goes away, the query goes with it.
  useEffect(() => () => useWorkspaceStore.getState().clearSearch(), []);

  // The highlighted card is scrolled into view, as little as needed. Only the result list moves
  // (and a list that need not move is not touched: scrolling into view is costly in the web view).
  const { searchResults, searchSelectedIndex } = search;
  useEffect(() => {
    const list = listRef.current;
    const card = list?.querySelector<HTMLElement>(`[data-index="${searchSelectedIndex}"]`);
    if (!list || !card) return;
    const listTop = list.getBoundingClientRect().top + list.clientTop;
    const { top, bottom } = card.getBoundingClientRect();
    const start = top - listTop + list.scrollTop;
    const next = revealScroll(start, start + (bottom - top), list.scrollTop, list.clientHeight);
    if (next !== list.scrollTop) list.scrollTop = next;
  }, [searchSelectedIndex, searchResults]);

  const close = useCallback(() => {
    useWorkspaceStore.getState().clearSearch();
    onClose();
  }, [onClose]);
  // Opens a result, then closes the panel once the note is open (or has failed to open).
  const openThen = useCallback(
    (select: () => Promise<void>) => {
      if (closingRef.current) return;
      closingRef.current = true;
      void select().finally(close);
    },
    [close],
  );
  const openResult = useCallback(
    (index: number) => openThen(() => useWorkspaceStore.getState().selectSearchResult(index)),
    [openThen],
  );

  const message = searchAreaMessage(search);
  const openIds = new Set(search.openNoteIds);

  return (
    <Modal label="Search Notes" className="search-panel" onClose={close}>
      <span className="eyebrow">Search Notes</span>
      <p className="dialog-status" role="status">
        {searchStatusLine(search)}
      </p>
      <input
        ref={inputRef}
        className="dialog-input"
        value={search.searchQuery}
        placeholder="Type a title, phrase, or keyword"
        spellCheck={false}
        autoComplete="off"
        aria-label="Search query"
        aria-controls="search-results"
        onChange={(event) => useWorkspaceStore.getState().setSearchQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            useWorkspaceStore.getState().moveSearchSelection(event.key === "ArrowDown" ? 1 : -1);
          } else if (event.key === "Enter" && !event.nativeEvent.isComposing) {
            event.preventDefault();
            openThen(() => useWorkspaceStore.getState().selectHighlightedSearchResult());
          }
        }}
      />
      <div className="search-results" id="search-results" ref={listRef} role="listbox" aria-label="Results">
        {message !== null ? (
          <p className="picker-empty">{message}</p>
        ) : (
          searchResults.map((result, index) => (
            // Keyed by position: a new answer then updates the cards in place instead of building
            // new ones, which costs the web view several times more.
            <ResultCard
              key={index}
              result={result}
              index={index}
              selected={index === searchSelectedIndex}
              isOpen={openIds.has(result.id)}
              onOpen={openResult}
            />
          ))
        )}
      </div>
    </Modal>
  );
}

/** Marked text drawn as text pieces, the matched ones in a highlight mark. */
export function HighlightedText({ marked }: { marked: string }) {
  return (
    <>
      {splitHighlights(marked).map((piece, index) =>
        piece.highlighted ? (
          <mark key={index} className="search-mark">
            {piece.text}
          </mark>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}

interface ResultCardProps {
  result: SearchResult;
  index: number;
  selected: boolean;
  isOpen: boolean;
  onOpen(index: number): void;
}

const ResultCard = memo(function ResultCard({ result, index, selected, isOpen, onOpen }: ResultCardProps) {
  const collection = collectionDisplayName(null, result.primaryCollectionName, "");
  const hover = () => useWorkspaceStore.getState().setSearchSelectedIndex(index);
  return (
    <button
      type="button"
      role="option"
      data-index={index}
      aria-selected={selected}
      className={selected ? "search-card search-card-selected" : "search-card"}
      onMouseMove={hover}
      onFocus={hover}
      onClick={() => onOpen(index)}
    >
      <span className="search-card-time">{formatNoteTime(result.updatedAt) ?? "Never"}</span>
      <span className="search-card-main">
        <span className="search-card-title" title={unmarkedText(result.titleHighlighted)}>
          {isOpen && <span className="badge">Open</span>}
          <HighlightedText marked={result.titleHighlighted} />
        </span>
        <span className="search-card-snippet">
          {result.snippetHighlighted.trim() === "" ? (
            "Title match. Open the note to inspect the full content."
          ) : (
            <HighlightedText marked={result.snippetHighlighted} />
          )}
        </span>
        {collection !== "" && (
          <span className="search-card-collection" title={collection}>
            {collection}
          </span>
        )}
      </span>
    </button>
  );
});
