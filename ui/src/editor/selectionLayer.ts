// Draws the selection below the text, one rounded rectangle per covered line part, instead of the
// browser's own selection colouring.

import { layer, RectangleMarker, type EditorView, type LayerMarker } from "@codemirror/view";
import { layerBase, visibleLineSpan } from "./geometry";
import { emptyLineBlockSize, selectionPieces, type LineExtent } from "./selectionGeometry";

const LINE_END_PADDING = 2;

function markers(view: EditorView): LayerMarker[] {
  const selection = view.state.selection;
  if (selection.ranges.every((range) => range.empty)) return [];
  const doc = view.state.doc;
  const { first, last } = visibleLineSpan(view);
  const lines: LineExtent[] = [];
  for (let n = first; n <= last; n++) {
    const line = doc.line(n);
    lines.push({ number: n, from: line.from, to: line.to });
  }
  const pieces = selectionPieces(selection.ranges, lines);
  if (pieces.length === 0) return [];

  const base = layerBase(view);
  const lineHeight = view.defaultLineHeight * view.scaleY;
  const charWidth = view.defaultCharacterWidth * view.scaleX;
  const contentRight = view.contentDOM.getBoundingClientRect().right - LINE_END_PADDING;
  const result: LayerMarker[] = [];

  for (const piece of pieces) {
    const block = view.lineBlockAt(piece.kind === "text" ? piece.from : piece.at);
    const blockTop = view.documentTop + block.top * view.scaleY;
    const lineStart = view.coordsAtPos(block.from, 1);
    if (!lineStart) continue;
    if (piece.kind === "empty-line") {
      const size = emptyLineBlockSize(block.height * view.scaleY, charWidth);
      result.push(
        new RectangleMarker(
          "pw-selection pw-selection-empty",
          lineStart.left - base.left,
          blockTop - base.top,
          size.width,
          size.height,
        ),
      );
      continue;
    }
    const start = view.coordsAtPos(piece.from, 1);
    const end = view.coordsAtPos(piece.to, -1);
    if (!start || !end) continue;
    const rowOf = (coords: { top: number; bottom: number }) =>
      Math.max(0, Math.floor(((coords.top + coords.bottom) / 2 - blockTop) / lineHeight));
    const startRow = rowOf(start);
    const endRow = rowOf(end);
    for (let row = startRow; row <= endRow; row++) {
      const left = row === startRow ? start.left : lineStart.left;
      const right = row === endRow ? end.left : contentRight;
      if (right - left < 0.5) continue;
      result.push(
        new RectangleMarker(
          "pw-selection",
          left - base.left,
          blockTop + row * lineHeight - base.top,
          right - left,
          lineHeight,
        ),
      );
    }
  }
  return result;
}

/** The selection layer; pair it with a hidden native selection (see the editor theme). */
export const selectionLayer = layer({
  above: false,
  class: "pw-selection-layer",
  update: (update) =>
    update.docChanged ||
    update.selectionSet ||
    update.viewportChanged ||
    update.geometryChanged ||
    update.heightChanged ||
    update.focusChanged,
  markers,
});
