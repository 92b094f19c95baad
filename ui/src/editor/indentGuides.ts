// Indent guides for the lines on screen. The indent unit comes from the whole text, kept per line
// so an edit only re-reads the lines it touched.

import {
  layer,
  RectangleMarker,
  ViewPlugin,
  type EditorView,
  type LayerMarker,
  type ViewUpdate,
} from "@codemirror/view";
import { guideSegments, indentUnitOfCounts, leadingSpaces } from "./indentGeometry";
import { layerBase, visibleLineSpan } from "./geometry";
import { LineCache } from "./lineCache";

class IndentUnitTracker {
  private readonly counts: LineCache<number>;
  unit: number;

  constructor(view: EditorView) {
    this.counts = new LineCache(view.state.doc, leadingSpaces);
    this.unit = indentUnitOfCounts(this.counts.lines);
  }

  update(update: ViewUpdate): void {
    if (!update.docChanged) return;
    this.counts.update(update.changes, update.startState.doc, update.state.doc);
    this.unit = indentUnitOfCounts(this.counts.lines);
  }
}

const indentUnitTracker = ViewPlugin.fromClass(IndentUnitTracker);

function markers(view: EditorView): LayerMarker[] {
  const unit = view.plugin(indentUnitTracker)?.unit ?? 2;
  const doc = view.state.doc;
  const { first, last } = visibleLineSpan(view);
  const segments = guideSegments((n) => doc.line(n).text, doc.lines, first, last, unit);
  if (segments.length === 0) return [];
  const base = layerBase(view);
  const textStart = view.coordsAtPos(doc.line(first).from, 1);
  if (!textStart) return [];
  const charWidth = view.defaultCharacterWidth * view.scaleX;
  return segments.map((segment) => {
    const top = view.lineBlockAt(doc.line(segment.fromLine).from).top;
    const bottom = view.lineBlockAt(doc.line(segment.toLine).from).bottom;
    return new RectangleMarker(
      "pw-indent-guide",
      textStart.left + segment.column * charWidth - 0.5 - base.left,
      view.documentTop + top * view.scaleY - base.top,
      1,
      Math.max(2, (bottom - top) * view.scaleY),
    );
  });
}

/** Indent guides drawn below the text. */
export const indentGuides = [
  indentUnitTracker,
  layer({
    above: false,
    class: "pw-indent-guides",
    update: (update) =>
      update.docChanged || update.viewportChanged || update.geometryChanged || update.heightChanged,
    markers,
  }),
];
