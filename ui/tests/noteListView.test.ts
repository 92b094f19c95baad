// Which rows the whole list draws and which windows it reads for a scroll position.

import { describe, expect, it } from "vitest";
import { LONG_LIST_PAGE, pagesFor, visibleRange } from "../src/views/NoteListView";
import { showAllText } from "../src/views/Sidebar";

describe("the whole list", () => {
  const cases: [string, number, number, number, [number, number], number[]][] = [
    ["top of a long list", 0, 320, 100_000, [0, 18], [0]],
    ["middle, across a window's edge", 3_100, 320, 100_000, [88, 115], [0, 1]],
    ["the very end", 3_200_000 - 320, 320, 100_000, [99_982, 100_000], [999]],
    ["a list shorter than the view", 0, 800, 5, [0, 5], [0]],
    ["an empty list", 0, 800, 0, [0, 0], []],
    ["scrolled past a list that shrank", 50_000, 320, 10, [10, 10], []],
  ];
  it.each(cases)("%s", (_, scrollTop, height, total, range, pages) => {
    expect(visibleRange(scrollTop, height, total)).toEqual(range);
    expect(pagesFor(...visibleRange(scrollTop, height, total))).toEqual(pages);
  });

  it("reads windows of a fixed size and names the row that opens it", () => {
    expect(pagesFor(LONG_LIST_PAGE - 1, LONG_LIST_PAGE + 1)).toEqual([0, 1]);
    expect(showAllText(2497)).toBe("Show all 2497 notes");
  });
});
