// Every note of a collection (or of the notebook) in one list that scrolls through any number of
// notes: only the rows in sight are drawn, and the notes are read from the store a window at a time,
// newest first. The rows themselves are the sidebar's, given by `renderRow`.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../api";
import { errorText } from "../helpers";
import type { NoteSummary } from "../records";

/** The height of one row in pixels; the list's rows are drawn at exactly this height. */
export const LONG_LIST_ROW_HEIGHT = 32;
/** How many notes one read brings. */
export const LONG_LIST_PAGE = 100;
/** Rows drawn beyond each edge of the view, so a quick scroll shows rows instead of gaps. */
const OVERSCAN = 8;
/** Windows kept in memory; the ones farthest from the view go first. */
const KEPT_PAGES = 24;

/** The rows to draw for a scroll position: [first, end), with the overscan. */
export function visibleRange(
  scrollTop: number,
  viewHeight: number,
  total: number,
  rowHeight = LONG_LIST_ROW_HEIGHT,
): [number, number] {
  // A list that shrank under the scroll position draws nothing past its end.
  const first = Math.min(total, Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN));
  const end = Math.min(total, Math.ceil((scrollTop + viewHeight) / rowHeight) + OVERSCAN);
  return [first, Math.max(first, end)];
}

/** The windows (page numbers) that hold rows first..end-1. */
export function pagesFor(first: number, end: number, page = LONG_LIST_PAGE): number[] {
  if (end <= first) return [];
  const pages: number[] = [];
  for (let index = Math.floor(first / page); index <= Math.floor((end - 1) / page); index += 1)
    pages.push(index);
  return pages;
}

interface NoteListViewProps {
  /** The collection listed, or null for every note. */
  collectionId: string | null;
  /** The count known before the first read (the sidebar's). */
  initialTotal: number;
  /** Changes whenever the notes may have changed; the windows in sight are read again. */
  version: unknown;
  /** Draws one row; null while its note is still being read. */
  renderRow(note: NoteSummary | null, index: number): ReactNode;
  /** Says how many notes the list holds as the reads find it. */
  onTotal?(total: number): void;
}

/**
 * Mounted once per list (the caller keys it by collection): another collection starts a new list at
 * its top.
 */
export function NoteListView(props: NoteListViewProps) {
  const { collectionId, version, onTotal } = props;
  const scrollerRef = useRef<HTMLDivElement>(null);
  const [total, setTotal] = useState(props.initialTotal);
  const [range, setRange] = useState<[number, number]>([0, 0]);
  const [pages, setPages] = useState<ReadonlyMap<number, NoteSummary[]>>(new Map());
  // The windows read since the notes last changed; older ones stay in sight until read again.
  const [read, setRead] = useState<{ version: unknown; pages: ReadonlySet<number> }>({
    version,
    pages: new Set(),
  });
  const [error, setError] = useState<string | null>(null);
  // Reads in flight, for the notes as they were at `version`.
  const loading = useRef<{ version: unknown; pages: Set<number> }>({ version, pages: new Set() });
  const currentVersion = useRef(version);
  const frame = useRef<number | null>(null);
  const fresh = read.version === version ? read.pages : null;

  const measure = useCallback(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    setRange(visibleRange(scroller.scrollTop, scroller.clientHeight, total));
  }, [total]);

  useLayoutEffect(measure, [measure]);

  useEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [measure]);

  useEffect(() => {
    currentVersion.current = version;
    if (loading.current.version !== version) loading.current = { version, pages: new Set() };
    const wanted = pagesFor(range[0], range[1]);
    // An empty-looking list is read once to learn how many notes it holds.
    if (wanted.length === 0) wanted.push(0);
    for (const page of wanted) {
      if (fresh?.has(page) || loading.current.pages.has(page)) continue;
      loading.current.pages.add(page);
      const asked = version;
      api
        .listNotesPage(collectionId, page * LONG_LIST_PAGE, LONG_LIST_PAGE)
        .then((window) => {
          if (asked !== currentVersion.current) return;
          loading.current.pages.delete(page);
          setError(null);
          setTotal(window.total);
          onTotal?.(window.total);
          setRead((current) => ({
            version: asked,
            pages: new Set(current.version === asked ? current.pages : []).add(page),
          }));
          setPages((current) => {
            const next = new Map(current);
            next.set(page, window.notes);
            // Forget the windows farthest from this one.
            const byDistance = [...next.keys()].sort((a, b) => Math.abs(a - page) - Math.abs(b - page));
            for (const far of byDistance.slice(KEPT_PAGES)) next.delete(far);
            return next;
          });
        })
        .catch((failure: unknown) => {
          if (asked !== currentVersion.current) return;
          loading.current.pages.delete(page);
          setError(errorText(failure));
        });
    }
  }, [range, collectionId, version, fresh, onTotal]);

  const onScroll = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      measure();
    });
  };
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const rows: ReactNode[] = [];
  for (let index = range[0]; index < Math.min(range[1], total); index += 1) {
    const page = pages.get(Math.floor(index / LONG_LIST_PAGE));
    rows.push(props.renderRow(page?.[index % LONG_LIST_PAGE] ?? null, index));
  }

  return (
    <div className="note-list-view-scroller" ref={scrollerRef} onScroll={onScroll} data-total={total}>
      {error !== null && <p className="note-list-view-error">{error}</p>}
      {total === 0 && error === null && fresh?.has(0) && (
        <p className="sidebar-empty">No saved notes in this list.</p>
      )}
      <ul
        className="sidebar-notes note-list-view-rows"
        style={{ height: total * LONG_LIST_ROW_HEIGHT, paddingTop: range[0] * LONG_LIST_ROW_HEIGHT }}
      >
        {rows}
      </ul>
    </div>
  );
}
