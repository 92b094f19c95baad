// Screen geometry shared by the editor's own layers.

import type { EditorView } from "@codemirror/view";

/** The origin layer markers are positioned against (the scroller's content corner, in screen px). */
export function layerBase(view: EditorView): { left: number; top: number } {
  const rect = view.scrollDOM.getBoundingClientRect();
  return {
    left: rect.left - view.scrollDOM.scrollLeft * view.scaleX,
    top: rect.top - view.scrollDOM.scrollTop * view.scaleY,
  };
}

/** The first and last line numbers of the part of the document that is on screen. */
export function visibleLineSpan(view: EditorView): { first: number; last: number } {
  const ranges = view.visibleRanges;
  const doc = view.state.doc;
  if (ranges.length === 0) return { first: 1, last: 0 };
  return {
    first: doc.lineAt(ranges[0].from).number,
    last: doc.lineAt(ranges[ranges.length - 1].to).number,
  };
}
