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
}

export const useBusyStore = create<BusyState>(() => ({ running: null, shown: false, result: null }));

let shownTimer: ReturnType<typeof setTimeout> | undefined;
let resultTimer: ReturnType<typeof setTimeout> | undefined;

function markBusy(shown: boolean): void {
  useBusyStore.setState({ shown });
  if (typeof document !== "undefined") document.body.classList.toggle(BUSY_CLASS, shown);
}

/**
 * Runs `work` as the one long action, described by `label` while it runs. Refused (resolving to
 * false, `work` not called) while another runs. `work` gives the result's words, or null for none
 * (it failed and reported so itself).
 */
export async function runBusy(label: string, work: () => Promise<string | null>): Promise<boolean> {
  if (useBusyStore.getState().running !== null) return false;
  clearTimeout(resultTimer);
  useBusyStore.setState({ running: label, shown: false, result: null });
  shownTimer = setTimeout(() => markBusy(true), BUSY_DELAY_MS);
  let result: string | null = null;
  try {
    result = await work();
  } finally {
    clearTimeout(shownTimer);
    markBusy(false);
    useBusyStore.setState({ running: null, result });
    if (result !== null) {
      resultTimer = setTimeout(() => {
        if (useBusyStore.getState().result === result) useBusyStore.setState({ result: null });
      }, RESULT_MS);
    }
  }
  return true;
}

/** Whether a long action runs now. */
export const isBusy = () => useBusyStore.getState().running !== null;
