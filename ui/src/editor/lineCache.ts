// A per-line value kept in step with a document, recomputing only the lines an edit touched.

import type { ChangeSet, Text } from "@codemirror/state";

interface LineSpan {
  oldFrom: number;
  oldTo: number;
  newFrom: number;
  newTo: number;
}

/** Holds `measure(line)` for every line of a document. */
export class LineCache<T> {
  private values: T[];

  constructor(
    doc: Text,
    private readonly measure: (line: string) => T,
  ) {
    this.values = [];
    for (let n = 1; n <= doc.lines; n++) this.values.push(measure(doc.line(n).text));
  }

  /** The values, one per line, in order. */
  get lines(): readonly T[] {
    return this.values;
  }

  /** Brings the cache from `before` to `after` through `changes`, touching only changed lines. */
  update(changes: ChangeSet, before: Text, after: Text): void {
    if (changes.empty) return;
    const spans: LineSpan[] = [];
    changes.iterChangedRanges((fromA, toA, fromB, toB) => {
      const span = {
        oldFrom: before.lineAt(fromA).number,
        oldTo: before.lineAt(toA).number,
        newFrom: after.lineAt(fromB).number,
        newTo: after.lineAt(toB).number,
      };
      const last = spans[spans.length - 1];
      // Changes that share a line are replaced together.
      if (last && span.oldFrom <= last.oldTo) {
        last.oldTo = Math.max(last.oldTo, span.oldTo);
        last.newTo = Math.max(last.newTo, span.newTo);
      } else {
        spans.push(span);
      }
    });
    for (let i = spans.length - 1; i >= 0; i--) {
      const span = spans[i];
      const fresh: T[] = [];
      for (let n = span.newFrom; n <= span.newTo; n++) fresh.push(this.measure(after.line(n).text));
      this.values.splice(span.oldFrom - 1, span.oldTo - span.oldFrom + 1, ...fresh);
    }
  }
}
