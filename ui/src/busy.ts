// Actions of the sidebar that may run long (deleting a collection with hundreds of notes): one at
// a time, shown as busy (the status line and the pointer) once they have run for a moment, and
// followed by their result in the status line for a while.

import { create } from "zustand";

/** How long an action runs before it is shown as busy; quicker ones never flash. */
export const BUSY_DELAY_MS = 200;
/** How long a result stays in the status line. */
export const RESULT_MS = 8000;
/** The class on the page's body while an action is shown as busy. */
export const BUSY_CLASS = "is-busy";

export interface BusyState {
  /** The running action's words ("Deleting Budget…"), or null. */
  running: string | null;
  /** True once the running action has run for BUSY_DELAY_MS. */
  shown: boolean;
  /** The last action's result, for a while after it ended. */
  result: string | null;
  /** What takes the last action back, offered beside its result while that is shown. */
  undo: BusyUndo | null;
}

/** A way back from an action: its words while it runs, and the work, which gives its own result. */
export interface BusyUndo {
  label: string;
  run(): Promise<string | null>;
}

/** What a long action gives: its result's words, with a way back when there is one. */
export type BusyOutcome = string | { text: string; undo: BusyUndo } | null;

export const useBusyStore = create<BusyState>(() => ({
  running: null,
  shown: false,
  result: null,
  undo: null,
}));

let shownTimer: ReturnType<typeof setTimeout> | undefined;
let resultTimer: ReturnType<typeof setTimeout> | undefined;

function markBusy(shown: boolean): void {
  useBusyStore.setState({ shown });
  if (typeof document !== "undefined") document.body.classList.toggle(BUSY_CLASS, shown);
}

/**
 * Runs `work` as the one long action, described by `label` while it runs. Refused (resolving to
 * false, `work` not called) while another runs. `work` gives the result's words, or null for none
 * (it failed and reported so itself), and may offer a way back beside them.
 */
export async function runBusy(label: string, work: () => Promise<BusyOutcome>): Promise<boolean> {
  if (useBusyStore.getState().running !== null) return false;
  clearTimeout(resultTimer);
  useBusyStore.setState({ running: label, shown: false, result: null, undo: null });
  shownTimer = setTimeout(() => markBusy(true), BUSY_DELAY_MS);
  let outcome: BusyOutcome = null;
  try {
    outcome = await work();
  } finally {
    clearTimeout(shownTimer);
    markBusy(false);
    const result = typeof outcome === "string" || outcome === null ? outcome : outcome.text;
    const undo = outcome !== null && typeof outcome === "object" ? outcome.undo : null;
    useBusyStore.setState({ running: null, result, undo });
    if (result !== null) {
      resultTimer = setTimeout(() => {
        if (useBusyStore.getState().result === result) useBusyStore.setState({ result: null, undo: null });
      }, RESULT_MS);
    }
  }
  return true;
}

/**
 * Takes the last action back while its result is shown: runs its undo as the next long action.
 * False when there is nothing to undo or another action runs.
 */
export async function undoLast(): Promise<boolean> {
  const { undo, running } = useBusyStore.getState();
  if (undo === null || running !== null) return false;
  useBusyStore.setState({ undo: null });
  return runBusy(undo.label, () => undo.run());
}

/** Shows words in the status line for as long as a long action's result stays. */
export function showResult(text: string): void {
  clearTimeout(resultTimer);
  useBusyStore.setState({ result: text, undo: null });
  resultTimer = setTimeout(() => {
    if (useBusyStore.getState().result === text) useBusyStore.setState({ result: null });
  }, RESULT_MS);
}

/** Whether a long action runs now. */
export const isBusy = () => useBusyStore.getState().running !== null;
