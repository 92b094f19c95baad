// Which part of each line a selection covers; the selection layer draws one rectangle per piece.

/** A document line: its number and its start and end offsets. */
export interface LineExtent {
  number: number;
  from: number;
  to: number;
}

/** Text of a line covered by a range (`from` < `to`), or an empty line inside a range. */
export type SelectionPiece =
  { kind: "text"; line: number; from: number; to: number } | { kind: "empty-line"; line: number; at: number };

/**
 * The pieces of the non-empty `ranges` over the given lines (in document order). An empty line
 * covered by a range gets a piece unless it is the range's last line.
 */
export function selectionPieces(
  ranges: readonly { from: number; to: number }[],
  lines: readonly LineExtent[],
): SelectionPiece[] {
  const pieces: SelectionPiece[] = [];
  for (const range of ranges) {
    if (range.from >= range.to) continue;
    for (const line of lines) {
      if (line.to < range.from || line.from > range.to) continue;
      if (line.from === line.to) {
        if (line.to < range.to) pieces.push({ kind: "empty-line", line: line.number, at: line.from });
        continue;
      }
      const from = Math.max(range.from, line.from);
      const to = Math.min(range.to, line.to);
      if (from < to) pieces.push({ kind: "text", line: line.number, from, to });
    }
  }
  return pieces;
}

/** The block drawn for an empty line: as high as the line and 0.72 characters wide, each at least 2 px. */
export function emptyLineBlockSize(lineHeight: number, charWidth: number): { width: number; height: number } {
  return { width: Math.max(2, 0.72 * charWidth), height: Math.max(2, lineHeight) };
}
