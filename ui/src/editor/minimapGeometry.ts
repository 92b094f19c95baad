// Pure geometry of the minimap: rows, the bars of line groups, and the box of the visible part.

export const MINIMAP_WIDTH = 58;
const UNKNOWN_STRIP_HEIGHT = 180;
const ROW_PITCH = 2.6;
const MIN_ROWS = 36;
const MAX_ROWS = 220;
const MIN_WIDEST = 12;
const TAB_STOP = 4;
const STRIP_PADDING = 6;
const MIN_BOX_HEIGHT = 24;

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/** A line's visual length (trailing white space dropped) and indent, tabs advancing to stops of 4. */
export interface LineShape {
  length: number;
  indent: number;
}

/** Measures one line. */
export function lineShape(line: string): LineShape {
  const text = line.replace(/\s+$/u, "");
  let column = 0;
  let indent = -1;
  for (const character of text) {
    if (indent < 0 && character !== " " && character !== "\t") indent = column;
    column = character === "\t" ? (Math.floor(column / TAB_STOP) + 1) * TAB_STOP : column + 1;
  }
  return { length: column, indent: indent < 0 ? column : indent };
}

/** Number of rows of a strip of the given height (null while unknown). */
export function minimapRows(stripHeight: number | null): number {
  const height = stripHeight === null || stripHeight <= 0 ? UNKNOWN_STRIP_HEIGHT : stripHeight;
  return clamp(Math.floor(height / ROW_PITCH), MIN_ROWS, MAX_ROWS);
}

/** One bar, in percent of the strip's width. */
export interface MinimapBar {
  offset: number;
  width: number;
  opacity: number;
}

/** The bars for the lines of a text, one per group of lines. */
export function minimapBars(lines: readonly LineShape[], stripHeight: number | null): MinimapBar[] {
  const rows = minimapRows(stripHeight);
  const lineCount = Math.max(1, lines.length);
  const perRow = Math.max(1, Math.ceil(lineCount / rows));
  let widest = MIN_WIDEST;
  for (const line of lines) if (line.length > widest) widest = line.length;

  const bars: MinimapBar[] = [];
  for (let start = 0; start < lineCount; start += perRow) {
    let longest: LineShape | null = null;
    let nonEmpty = 0;
    const end = Math.min(start + perRow, lines.length);
    for (let i = start; i < end; i++) {
      const line = lines[i];
      if (line.length > 0) {
        nonEmpty += 1;
        if (longest === null || line.length > longest.length) longest = line;
      }
    }
    if (longest === null) {
      bars.push({ offset: 0, width: 12, opacity: 0.06 });
      continue;
    }
    const offset = clamp((longest.indent / widest) * 68, 0, 72);
    const width = clamp((longest.length / widest) * 92, 14, 100 - offset);
    const share = nonEmpty / (end - start);
    bars.push({ offset, width, opacity: clamp(0.14 + 0.18 * share, 0.14, 0.34) });
  }
  return bars;
}

/** The scroll state of the editor that the visible box follows. */
export interface ScrollMetrics {
  clientHeight: number;
  scrollHeight: number;
  scrollTop: number;
}

/** The visible box in pixels from the strip's top. */
export interface VisibleBox {
  top: number;
  height: number;
}

/** Where the box of the visible part sits on a strip of `stripHeight` pixels. */
export function visibleBox(scroll: ScrollMetrics, stripHeight: number): VisibleBox {
  const heightShare =
    scroll.scrollHeight <= 0 ? 100 : clamp((scroll.clientHeight / scroll.scrollHeight) * 100, 10, 100);
  const range = scroll.scrollHeight - scroll.clientHeight;
  const topShare = range > 0 ? clamp(scroll.scrollTop / range, 0, 1) * (100 - heightShare) : 0;
  const usable = Math.max(0, stripHeight - 2 * STRIP_PADDING);
  const height = Math.min(usable, Math.max(MIN_BOX_HEIGHT, (heightShare / 100) * usable));
  const top = STRIP_PADDING + (topShare / 100) * (usable - height);
  return { top, height };
}

/** The scroll position that puts the pressed height's share of the strip at the same share of the range. */
export function scrollTopForPress(pressY: number, stripHeight: number, scroll: ScrollMetrics): number {
  const share = stripHeight > 0 ? clamp(pressY / stripHeight, 0, 1) : 0;
  return share * Math.max(0, scroll.scrollHeight - scroll.clientHeight);
}
