// The autosave timer and the one save in flight. Page-wide state that no view renders.

/** Pause after the last edit before the open note is saved. */
export const AUTOSAVE_DELAY_MS = 800;

let autosaveTimer: ReturnType<typeof setTimeout> | null = null;
let saveInFlight: Promise<boolean> | null = null;

/** Restarts the pause: `flush` runs once, AUTOSAVE_DELAY_MS after the last call. */
export function scheduleAutosave(flush: () => Promise<unknown>): void {
  cancelAutosave();
  autosaveTimer = setTimeout(() => {
    autosaveTimer = null;
    void flush();
  }, AUTOSAVE_DELAY_MS);
}

/** Cancels the pending autosave, if any. */
export function cancelAutosave(): void {
  if (autosaveTimer !== null) {
    clearTimeout(autosaveTimer);
    autosaveTimer = null;
  }
}

/** The save in flight, or null. */
export function currentSave(): Promise<boolean> | null {
  return saveInFlight;
}

/**
 * Records `save` as the save in flight until it settles. The caller must have checked that no
 * other save is in flight: at most one may run at a time.
 */
export function trackSave(save: Promise<boolean>): Promise<boolean> {
  saveInFlight = save;
  const clear = () => {
    if (saveInFlight === save) saveInFlight = null;
  };
  save.then(clear, clear);
  return save;
}

/** Drops the timer and forgets the save in flight (a fresh page starts without either). */
export function resetAutosave(): void {
  cancelAutosave();
  saveInFlight = null;
}
