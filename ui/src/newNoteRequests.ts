// One entry point for new-note requests from the keyboard and from the backend, so that a key
// press that also reaches the shell's menu accelerator opens one draft, not two.

export const NEW_NOTE_GUARD_MS = 200;

let lastAccepted = 0;

/**
 * Runs `createNote` unless another request was accepted less than 200 ms before `now`.
 * Returns whether the request was accepted.
 */
export function requestNewNote(createNote: () => unknown, now: number = Date.now()): boolean {
  if (lastAccepted !== 0 && now - lastAccepted < NEW_NOTE_GUARD_MS) return false;
  lastAccepted = now;
  void createNote();
  return true;
}

/** Forgets the last accepted request (a fresh page starts without one). */
export function resetNewNoteGuard(): void {
  lastAccepted = 0;
}
