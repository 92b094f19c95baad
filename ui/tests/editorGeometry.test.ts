import { ChangeSet, EditorState, Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { guideColumns, guideSegments, indentUnit, type GuideSegment } from "../src/editor/indentGeometry";
import { LineCache } from "../src/editor/lineCache";
import { applyChangesToText } from "../src/editor/textSync";
import {
  lineShape,
  minimapBars,
  minimapRows,
  scrollTopForPress,
  visibleBox,
} from "../src/editor/minimapGeometry";
import { emptyLineBlockSize, selectionPieces, type LineExtent } from "../src/editor/selectionGeometry";

const spaces = (count: number) => " ".repeat(count);

describe("indent unit", () => {
  const cases: [string, string[], number][] = [
    ["4 spaces per level", ["a", "    b", "        c", "    d"], 4],
    ["2 and 3 spaces mixed", ["a", "  b", "   c"], 2],
    ["only single-space indents", ["a", " b"], 2],
    ["no indent at all", ["a", "b"], 2],
    ["3 spaces per level", ["a", "   b", "      c"], 3],
    ["8 spaces", ["a", spaces(8) + "b"], 8],
    ["beyond 8 falls back", ["a", spaces(10) + "b", spaces(20) + "c"], 2],
    ["tab-indented lines are skipped", ["a", "\t  b", "    c"], 4],
  ];
  it.each(cases)("%s", (_name, lines, unit) => {
    expect(indentUnit(lines)).toBe(unit);
  });
});

describe("guide columns", () => {
  const cases: [string, number, number[]][] = [
    ["no indent", 4, []],
    [spaces(8) + "x", 4, [4, 8]],
    [spaces(6) + "x", 4, [4]],
    [spaces(6) + "x", 2, [2, 4, 6]],
    ["\tx", 4, [4]],
    ["  \tx", 2, [2, 4]],
    ["\t  x", 2, [4, 6]],
    [" \t x", 4, [4]],
  ];
  it.each(cases)("%j with unit %i", (line, unit, columns) => {
    expect(guideColumns(line, unit)).toEqual(columns);
  });
});

function segments(lines: string[], first = 1, last = lines.length, unit = indentUnit(lines)): string[] {
  const render = (s: GuideSegment) => `${s.column}:${s.fromLine}-${s.toLine}`;
  return guideSegments((n) => lines[n - 1], lines.length, first, last, unit).map(render);
}

describe("guide segments", () => {
  it("draws a column from the second line that has it and joins consecutive lines", () => {
    const lines = ["def f():", "    a", "    b", "        c", "        d", "    e", "x"];
    expect(segments(lines)).toEqual(["4:3-6", "8:5-5"]);
  });

  it("gives a blank line between two 8-space lines the columns 4 and 8", () => {
    const lines = ["root", spaces(8) + "a", "", spaces(8) + "b"];
    expect(segments(lines, 1, 4, 4)).toEqual(["4:3-4", "8:3-4"]);
  });

  it("gives a blank line the columns of the line above when its neighbours share none", () => {
    const lines = ["root", "\ta", "", spaces(2) + "b"];
    expect(segments(lines, 1, 4, 2)).toEqual(["4:3-3"]);
  });

  it("reads lines outside the visible range to continue guides and resolve blank lines", () => {
    const lines = ["root", "    a", "    b", "", "", "    c", "    d"];
    expect(segments(lines, 4, 6, 4)).toEqual(["4:4-6"]);
    expect(segments(lines, 5, 5, 4)).toEqual(["4:5-5"]);
  });
});

describe("minimap", () => {
  const rowCases: [number | null, number][] = [
    [null, 69],
    [0, 69],
    [50, 36],
    [260, 100],
    [1000, 220],
  ];
  it.each(rowCases)("a strip of %j px has %i rows", (height, rows) => {
    expect(minimapRows(height)).toBe(rows);
  });

  const shapes: [string, number, number][] = [
    ["", 0, 0],
    ["   ", 0, 0],
    ["abc  ", 3, 0],
    ["    abc", 7, 4],
    ["\tab", 6, 4],
    ["  \tx\t", 5, 4],
  ];
  it.each(shapes)("measures %j as length %i, indent %i", (line, length, indent) => {
    expect(lineShape(line)).toEqual({ length, indent });
  });

  it("shows an empty note as a single faint bar", () => {
    expect(minimapBars([lineShape("")], 400)).toEqual([{ offset: 0, width: 12, opacity: 0.06 }]);
  });

  it("sizes each bar by the longest line of its group", () => {
    const lines = ["x".repeat(40), "    " + "y".repeat(16), "", "z"].map(lineShape);
    const bars = minimapBars(lines, 400);
    expect(bars).toHaveLength(4);
    expect(bars[0]).toEqual({ offset: 0, width: 92, opacity: 0.32 });
    expect(bars[1]).toMatchObject({ offset: (4 / 40) * 68, width: (20 / 40) * 92 });
    expect(bars[2]).toEqual({ offset: 0, width: 12, opacity: 0.06 });
    expect(bars[3].width).toBe(14);
  });

  it("groups lines into at most one bar per row", () => {
    const lines = Array.from({ length: 1000 }, (_, i) => lineShape(i % 2 ? "text" : ""));
    const bars = minimapBars(lines, 260);
    expect(bars).toHaveLength(100);
    expect(bars[0].opacity).toBeCloseTo(0.14 + 0.18 * 0.5);
  });

  const boxes: [string, { clientHeight: number; scrollHeight: number; scrollTop: number }, number, number][] =
    [
      ["nothing to scroll", { clientHeight: 500, scrollHeight: 500, scrollTop: 0 }, 6, 388],
      ["top of a long note", { clientHeight: 100, scrollHeight: 10_000, scrollTop: 0 }, 6, 38.8],
      [
        "bottom of a long note",
        { clientHeight: 100, scrollHeight: 10_000, scrollTop: 9_900 },
        6 + 0.9 * (388 - 38.8),
        38.8,
      ],
      [
        "half way through a short strip",
        { clientHeight: 100, scrollHeight: 200, scrollTop: 50 },
        6 + 0.25 * (28 - 24),
        24,
      ],
      ["an unmeasured editor", { clientHeight: 0, scrollHeight: 0, scrollTop: 0 }, 6, 388],
    ];
  it.each(boxes)("places the visible box: %s", (_name, scroll, top, height) => {
    const strip = scroll.scrollHeight === 200 ? 40 : 400;
    const box = visibleBox(scroll, strip);
    expect(box.top).toBeCloseTo(top);
    expect(box.height).toBeCloseTo(height);
  });

  it("scrolls to the pressed share of the strip", () => {
    const scroll = { clientHeight: 100, scrollHeight: 1100, scrollTop: 0 };
    expect(scrollTopForPress(100, 400, scroll)).toBe(250);
    expect(scrollTopForPress(-5, 400, scroll)).toBe(0);
    expect(scrollTopForPress(900, 400, scroll)).toBe(1000);
  });
});

describe("selection pieces", () => {
  const doc = Text.of(["alpha", "", "gamma", ""]);
  const lines: LineExtent[] = [1, 2, 3, 4].map((n) => {
    const line = doc.line(n);
    return { number: n, from: line.from, to: line.to };
  });
  const render = (ranges: { from: number; to: number }[]) =>
    selectionPieces(ranges, lines).map((piece) =>
      piece.kind === "text" ? `${piece.line}:${piece.from}-${piece.to}` : `${piece.line}:empty@${piece.at}`,
    );

  const cases: [string, { from: number; to: number }[], string[]][] = [
    ["an empty range", [{ from: 2, to: 2 }], []],
    ["inside one line", [{ from: 1, to: 4 }], ["1:1-4"]],
    ["across an empty line", [{ from: 3, to: 9 }], ["1:3-5", "2:empty@6", "3:7-9"]],
    ["ending on an empty line", [{ from: 0, to: 6 }], ["1:0-5"]],
    ["starting at a line end", [{ from: 5, to: 8 }], ["2:empty@6", "3:7-8"]],
    [
      "two ranges",
      [
        { from: 0, to: 1 },
        { from: 7, to: 13 },
      ],
      ["1:0-1", "3:7-12"],
    ],
  ];
  it.each(cases)("%s", (_name, ranges, expected) => {
    expect(render(ranges)).toEqual(expected);
  });

  it("sizes the block of an empty line", () => {
    expect(emptyLineBlockSize(27, 10)).toEqual({ width: expect.closeTo(7.2), height: 27 });
    expect(emptyLineBlockSize(1, 1)).toEqual({ width: 2, height: 2 });
  });
});

describe("incremental editor state", () => {
  // Deterministic pseudo-random edits, compared with measuring the whole text afresh.
  function random(seed: number) {
    return () => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed / 2 ** 31;
    };
  }

  it("keeps per-line values and the text mirror equal to a fresh read through random edits", () => {
    const next = random(7);
    const pieces = ["", "a", "  b", "\n", "\n\n", "x\ny", "    indented\n"];
    let state = EditorState.create({ doc: "one\n  two\n\nthree" });
    const cache = new LineCache(state.doc, (line) => line.length);
    let mirror = state.doc.toString();
    for (let step = 0; step < 300; step++) {
      const length = state.doc.length;
      const count = 1 + Math.floor(next() * 3);
      const points = Array.from({ length: count * 2 }, () => Math.floor(next() * (length + 1))).sort(
        (a, b) => a - b,
      );
      const specs = [];
      for (let i = 0; i < points.length; i += 2) {
        specs.push({
          from: points[i],
          to: points[i + 1],
          insert: pieces[Math.floor(next() * pieces.length)],
        });
      }
      const changes = ChangeSet.of(specs, length);
      const before = state.doc;
      state = state.update({ changes }).state;
      cache.update(changes, before, state.doc);
      mirror = applyChangesToText(mirror, changes);
      expect(mirror).toBe(state.doc.toString());
      const expected = state.doc
        .toString()
        .split("\n")
        .map((line) => line.length);
      expect(cache.lines).toEqual(expected);
    }
  });
});
