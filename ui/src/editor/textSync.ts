// Keeps a plain string in step with the editor's document by splicing each change into it,
// which avoids rebuilding the whole text from its lines on every keystroke.

import type { ChangeSet } from "@codemirror/state";

/**
 * The text after `changes`, given the text before them. `before` must be the document's own text
 * (lines joined with "\n"), so that document positions are string offsets.
 */
export function applyChangesToText(before: string, changes: ChangeSet): string {
  const parts: string[] = [];
  let position = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    parts.push(before.slice(position, fromA), inserted.toString());
    position = toA;
  });
  parts.push(before.slice(position));
  return parts.join("");
}
