// Pure rules behind the indent guides: the indent unit of a text, the guide columns of a line,
// and the vertical segments drawn over a range of lines.

const TAB_STOP = 4;
const DEFAULT_UNIT = 2;

function greatestCommonDivisor(a: number, b: number): number {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}

/** The leading spaces of a line, or -1 when its leading white space holds a tab. */
export function leadingSpaces(line: string): number {
  let count = 0;
  for (const character of line) {
    if (character === " ") count += 1;
    else if (character === "\t") return -1;
    else break;
  }
  return count;
}

/**
 * The indent unit: the greatest common divisor of the leading-space counts of at least 2 (lines
 * whose indent holds a tab are skipped); 2 when that is 1, outside 2..8, or when no line counts.
 */
export function indentUnitOfCounts(counts: Iterable<number>): number {
  let divisor = 0;
  for (const count of counts) {
    if (count < 2) continue;
    divisor = greatestCommonDivisor(divisor, count);
    if (divisor === 1) return DEFAULT_UNIT;
  }
  return divisor >= 2 && divisor <= 8 ? divisor : DEFAULT_UNIT;
}

/** The indent unit of a text given as lines. */
export function indentUnit(lines: Iterable<string>): number {
  const counts = function* () {
    for (const line of lines) yield leadingSpaces(line);
  };
  return indentUnitOfCounts(counts());
}

/**
 * The guide columns of a line: every `unit` spaces of its indent end on a guide column, and a tab
 * moves to the next multiple of 4, which is a guide column.
 */
export function guideColumns(line: string, unit: number): number[] {
  const columns: number[] = [];
  let column = 0;
  let counter = 0;
  for (const character of line) {
    if (character === " ") {
      column += 1;
      counter += 1;
      if (counter === unit) {
        columns.push(column);
        counter = 0;
      }
    } else if (character === "\t") {
      counter = 0;
      column = (Math.floor(column / TAB_STOP) + 1) * TAB_STOP;
      columns.push(column);
    } else {
      break;
    }
  }
  return columns;
}

/** True for a line of only white space. */
export function isBlankLine(line: string): boolean {
  return line.trim() === "";
}

/** One guide: a column drawn from line `fromLine` to line `toLine` (1-based, inclusive). */
export interface GuideSegment {
  column: number;
  fromLine: number;
  toLine: number;
}

/**
 * The guides over the visible lines `firstLine`..`lastLine` (1-based) of a text of `lineCount`
 * lines. A blank line without columns of its own takes those its nearest non-blank neighbours
 * share (else the one above's, else the only neighbour's). A column is drawn on a line only when
 * the line above has it too; runs of such lines form one segment. Lines outside the range are
 * read only to resolve blank lines and the line above the first.
 */
export function guideSegments(
  lineAt: (lineNumber: number) => string,
  lineCount: number,
  firstLine: number,
  lastLine: number,
  unit: number,
): GuideSegment[] {
  const first = Math.max(1, firstLine);
  const last = Math.min(lineCount, lastLine);
  if (first > last) return [];
  const from = Math.max(1, first - 1);

  const texts = new Map<number, string>();
  const text = (n: number) => {
    let value = texts.get(n);
    if (value === undefined) {
      value = lineAt(n);
      texts.set(n, value);
    }
    return value;
  };
  const blank = (n: number) => isBlankLine(text(n));

  // Nearest non-blank line above `from` and below `last`, scanning outside the range once.
  let aboveStart = 0;
  for (let n = from - 1; n >= 1; n--) {
    if (!blank(n)) {
      aboveStart = n;
      break;
    }
  }
  let belowEnd = 0;
  for (let n = last + 1; n <= lineCount; n++) {
    if (!blank(n)) {
      belowEnd = n;
      break;
    }
  }
  const nearestAbove = new Map<number, number>();
  let above = aboveStart;
  for (let n = from; n <= last; n++) {
    nearestAbove.set(n, above);
    if (!blank(n)) above = n;
  }
  const nearestBelow = new Map<number, number>();
  let below = belowEnd;
  for (let n = last; n >= from; n--) {
    nearestBelow.set(n, below);
    if (!blank(n)) below = n;
  }

  const own = (n: number) => guideColumns(text(n), unit);
  const columnsOf = (n: number): number[] => {
    const mine = own(n);
    if (!blank(n) || mine.length > 0) return mine;
    const up = nearestAbove.get(n) ?? 0;
    const down = nearestBelow.get(n) ?? 0;
    const upColumns = up > 0 ? own(up) : null;
    const downColumns = down > 0 ? own(down) : null;
    if (upColumns && downColumns) {
      const shared = upColumns.filter((column) => downColumns.includes(column));
      return shared.length > 0 ? shared : upColumns;
    }
    return upColumns ?? downColumns ?? [];
  };

  const segments: GuideSegment[] = [];
  const open = new Map<number, GuideSegment>();
  let previous = new Set(first > 1 ? columnsOf(first - 1) : []);
  for (let n = first; n <= last; n++) {
    const current = new Set(columnsOf(n));
    for (const column of current) {
      if (!previous.has(column)) continue;
      const segment = open.get(column);
      if (segment && segment.toLine === n - 1) {
        segment.toLine = n;
      } else {
        const started = { column, fromLine: n, toLine: n };
        open.set(column, started);
        segments.push(started);
      }
    }
    previous = current;
  }
  return segments;
}
