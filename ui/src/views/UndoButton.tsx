// "Undo" beside a long action's result in the status line, while the result is shown.

import { undoLast, useBusyStore } from "../busy";
import { refocusWhenLost } from "./sidebarFocus";

export function UndoButton() {
  const offered = useBusyStore(
    (state) => state.running === null && state.result !== null && state.undo !== null,
  );
  if (!offered) return null;
  return (
    <button
      type="button"
      className="title-undo"
      onClick={() =>
        void refocusWhenLost(undoLast(), [
          '.sidebar-scroll [aria-current="true"]',
          ".sidebar-actions .sidebar-entry",
        ])
      }
    >
      Undo
    </button>
  );
}
