// Pure rules of the sidebar and the search panel: the shown collections and their lists, the
// search selection, highlight pieces, the status line and the tab strip's geometry.

import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { splitHighlights } from "../src/highlight";
import type { CollectionSummary, NoteSummary, SearchResult } from "../src/records";
import { steppedSelection } from "../src/search";
import { allNotesList, notesByCollection, shownCollections } from "../src/sidebarLists";
import { savedNotesText } from "../src/views/DeleteCollectionDialog";
import { menuPosition } from "../src/views/menuGeometry";
import { HighlightedText } from "../src/views/SearchPanel";
import { searchAreaMessage, searchStatusLine } from "../src/views/searchText";
import {
  inlineNewButtonFits,
  revealScroll,
  revealScrollLeft,
  type ScrollerBox,
} from "../src/views/tabGeometry";
import { initialWorkspaceFields, type WorkspaceFields } from "../src/workspaceStore";

const collection = (id: string, name: string, noteCount: number): CollectionSummary => ({
  id,
  name,
  noteCount,
  collectionType: id === "inbox" ? "system" : "smart",
  ruleJson: null,
});

const note = (id: string, collectionId: string | null): NoteSummary => ({
  id,
  title: id,
  excerpt: "",
  updatedAt: "2026-05-04T13:07:00Z",
  lastOpenedAt: null,
  status: "active",
  primaryCollectionId: collectionId,
  primaryCollectionName: null,
  primaryCollectionConfidence: null,
});

describe("shown collections", () => {
  it("shows the default collection first, then collections holding notes by name", () => {
    const shown = shownCollections([
      collection("smart:zeta", "zeta", 2),
      collection("smart:empty", "Alpha", 0),
      collection("smart:beta", "Beta", 1),
      collection("inbox", "Inbox", 0),
      collection("smart:alpha", "alpha", 4),
      collection("smart:eclair", "Éclair", 1),
    ]);
    expect(shown.map((entry) => entry.id)).toEqual([
      "inbox",
      "smart:alpha",
      "smart:beta",
      "smart:eclair",
      "smart:zeta",
    ]);
  });

  it("lists at most 16 notes per collection in the order of the notes, found in one pass", () => {
    const notes = [
      ...Array.from({ length: 20 }, (_, i) => note(`b${i}`, "smart:budget")),
      note("i0", "inbox"),
      note("orphan", null),
    ];
    // Interleave so the order of `notes` is what the lists must keep.
    notes.splice(3, 0, note("i1", "inbox"));
    const lists = notesByCollection(notes);
    expect(lists.get("smart:budget")!.map((entry) => entry.id)).toEqual(
      Array.from({ length: 16 }, (_, i) => `b${i}`),
    );
    expect(lists.get("inbox")!.map((entry) => entry.id)).toEqual(["i1", "i0"]);
    expect(lists.has("smart:none")).toBe(false);
    expect(allNotesList(notes).map((entry) => entry.id)).toEqual(notes.slice(0, 16).map((entry) => entry.id));
  });
});

describe("search selection", () => {
  const cases: [string, number, number, 1 | -1, number][] = [
    ["no results, down", 0, -1, 1, -1],
    ["no results, up", 0, -1, -1, -1],
    ["none selected, down selects the first", 3, -1, 1, 0],
    ["none selected, up selects the last", 3, -1, -1, 2],
    ["down on the third wraps to the first", 3, 2, 1, 0],
    ["up on the first wraps to the third", 3, 0, -1, 2],
    ["down in the middle", 3, 1, 1, 2],
    ["up in the middle", 3, 1, -1, 0],
    ["one result stays selected", 1, 0, 1, 0],
    ["a stale index past the end starts over", 3, 7, 1, 0],
  ];
  it.each(cases)("%s", (_, count, index, step, expected) => {
    expect(steppedSelection(count, index, step)).toBe(expected);
  });
});

describe("highlight pieces", () => {
  const open = "__penwick_open__";
  const close = "__penwick_close__";
  const render = (marked: string) =>
    splitHighlights(marked)
      .map((piece) => (piece.highlighted ? `[${piece.text}]` : piece.text))
      .join("|");
  const cases: [string, string, string][] = [
    ["no marker", "Budget plan", "Budget plan"],
    ["one match", `Weekly ${open}budget${close} review`, "Weekly |[budget]| review"],
    ["match at both ends", `${open}a${close} b ${open}c${close}`, "[a]| b |[c]"],
    ["adjacent markers", `${open}bud${close}${open}get${close}!`, "[bud]|[get]|!"],
    ["an open marker without a close", `Plan ${open}budget`, `Plan ${open}budget`],
    ["a closed match, then an unclosed open", `${open}a${close} and ${open}b`, `[a]| and ${open}b`],
    ["a close marker without an open", `a${close}b ${open}c${close}`, `a${close}b |[c]`],
    ["an empty match", `a${open}${close}b`, "ab"],
    [
      "markup stays text",
      `<img src=x onerror=alert(1)> ${open}</mark>${close}`,
      "<img src=x onerror=alert(1)> |[</mark>]",
    ],
  ];
  it.each(cases)("%s", (_, marked, expected) => {
    expect(render(marked)).toBe(expected);
  });

  it("draws markup characters as text, never as elements", () => {
    const html = renderToStaticMarkup(
      createElement(HighlightedText, {
        marked: `<img src=x onerror=alert(1)> ${open}</mark><b>x</b>${close} & more`,
      }),
    );
    expect(html).toBe(
      '&lt;img src=x onerror=alert(1)&gt; <mark class="search-mark">&lt;/mark&gt;&lt;b&gt;x&lt;/b&gt;</mark> &amp; more',
    );
  });
});

describe("search status line and result area", () => {
  const result = { id: "n1" } as SearchResult;
  const view = (fields: Partial<WorkspaceFields>) => ({ ...initialWorkspaceFields, ...fields });
  const cases: [string, Partial<WorkspaceFields>, string, string | null][] = [
    [
      "blank query wins over everything",
      { searchQuery: "   ", searchState: "error", searchError: "boom" },
      "Search every local note by title or content. Open tabs appear first.",
      "Start with a title word, a phrase from the note, or a recurring collection theme.",
    ],
    [
      "searching, results of the last answer still shown",
      { searchQuery: "bud", searchState: "searching", searchResults: [result] },
      "Searching locally...",
      null,
    ],
    [
      "a failure with its message",
      { searchQuery: "bud", searchState: "error", searchError: "disk gone" },
      "disk gone",
      null,
    ],
    [
      "a failure without a message",
      { searchQuery: "bud", searchState: "error", searchError: null },
      "Search failed locally.",
      null,
    ],
    [
      "no matches, query trimmed",
      { searchQuery: "  budget ", searchState: "ready" },
      'No matches for "budget".',
      "No note matches that query yet.",
    ],
    [
      "one match, in the singular",
      { searchQuery: "budget", searchState: "ready", searchResults: [result] },
      "1 match. Use Arrow keys and Enter to open one.",
      null,
    ],
    [
      "several matches",
      { searchQuery: "budget", searchState: "ready", searchResults: [result, result, result] },
      "3 matches. Use Arrow keys and Enter to open one.",
      null,
    ],
  ];
  it.each(cases)("%s", (_, fields, status, area) => {
    expect(searchStatusLine(view(fields))).toBe(status);
    expect(searchAreaMessage(view(fields))).toBe(area);
  });
});

describe("delete confirmation wording", () => {
  it.each([
    [0, "0 saved notes"],
    [1, "1 saved note"],
    [2, "2 saved notes"],
  ])("%i notes", (count, text) => expect(savedNotesText(count)).toBe(text));
});

describe("tab strip geometry", () => {
  // A scroller 400 px wide whose left edge stands at `rectLeft` on screen: the note area's 12 px
  // strip padding, plus a 286 px sidebar when there is one. Tabs are 160 px wide.
  const scroller = (rectLeft: number, scrollLeft: number): ScrollerBox => ({
    rectLeft,
    clientLeft: 0,
    scrollLeft,
    clientWidth: 400,
  });
  // A tab at content offset `offset` (from the scroller's padding edge) as the screen shows it.
  const tabAt = (box: ScrollerBox, offset: number) => {
    const left = box.rectLeft + box.clientLeft - box.scrollLeft + offset;
    return { left, right: left + 160 };
  };
  const cases: [string, number, number, number, number][] = [
    // name, scroller's left on screen, scrollLeft, tab's content offset, expected scrollLeft
    ["in view: nothing moves", 12, 0, 100, 0],
    ["left of view: its left edge 16 px in", 12, 500, 300, 284],
    ["right of view: its right edge 16 px in", 12, 0, 500, 276],
    ["the first tab after the strip padding scrolls to 0", 12, 300, 4, 0],
    ["in view beside a sidebar", 298, 0, 100, 0],
    ["left of view beside a sidebar", 298, 500, 300, 284],
    ["right of view beside a sidebar", 298, 0, 500, 276],
    ["right of view, already scrolled, beside a sidebar", 298, 200, 600, 376],
  ];
  it.each(cases)("%s", (_, rectLeft, scrollLeft, offset, expected) => {
    const box = scroller(rectLeft, scrollLeft);
    expect(revealScrollLeft(tabAt(box, offset), box)).toBe(expected);
  });

  it.each([
    ["inside the view: no move", 120, 180, 100, 200, 100],
    ["above the view: its start at the top", 40, 100, 100, 200, 40],
    ["below the view: its end at the bottom", 280, 340, 100, 200, 140],
    ["taller than the view: its start at the top", 90, 400, 100, 200, 90],
    ["exactly filling the view", 100, 300, 100, 200, 100],
  ])("reveals a list item %s", (_, start, end, current, size, expected) => {
    expect(revealScroll(start, end, current, size)).toBe(expected);
  });

  it("shows the inline + only while 32 px plus the right padding are free after the last tab", () => {
    const beside = scroller(298, 0);
    expect(inlineNewButtonFits(tabAt(beside, 200), beside, 8)).toBe(true); // ends at 360: 40 free
    expect(inlineNewButtonFits(tabAt(beside, 201), beside, 8)).toBe(false); // 39 free
    expect(inlineNewButtonFits(null, beside, 8)).toBe(true);
    const scrolled = scroller(12, 300);
    expect(inlineNewButtonFits(tabAt(scrolled, 540), scrolled, 8)).toBe(false);
  });
});

describe("menu placement", () => {
  const viewport = { width: 1000, height: 800 };
  const menu = { width: 200, height: 150 };
  const button = (top: number, left = 400) => ({ left, right: left + 26, top, bottom: top + 24 });
  it.each([
    ["below, right edges aligned", "below-end", button(100), { left: 226, top: 128 }],
    ["below flips above near the bottom", "below-end", button(700), { left: 226, top: 546 }],
    ["held inside the left edge", "below-end", button(100, 20), { left: 8, top: 128 }],
    ["above, left edges aligned", "above-start", button(700), { left: 400, top: 546 }],
    ["above flips below near the top", "above-start", button(40), { left: 400, top: 68 }],
    ["held inside the right edge", "above-start", button(700, 900), { left: 792, top: 546 }],
  ] as const)("%s", (_, placement, anchor, expected) => {
    expect(menuPosition(placement, anchor, menu, viewport)).toEqual(expected);
  });
});
