// Saving before an end the app cannot refuse: a signal (the session ending, a terminal closing)
// ends the process whether or not the note could be stored. The save is retried for a bounded
// time; text that still could not be stored is handed to the shell, which keeps it on disk for
// the next start.

import { useWorkspaceStore } from "./workspaceStore";
import { shellKeep } from "./unsavedText";

/** How long saves are retried before the text is kept for the next start instead. */
export const ENDING_SAVE_WINDOW_MS = 4000;
/** The pause between two attempts. */
export const ENDING_RETRY_PAUSE_MS = 400;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Saves the open note, retrying within ENDING_SAVE_WINDOW_MS; then, when edits are still unsaved,
 * has the shell keep them. Resolves with true when the note was saved, false when it was kept (or
 * could not even be kept); the caller ends the app either way.
 */
export async function saveOrKeepBeforeEnd(): Promise<boolean> {
  const deadline = Date.now() + ENDING_SAVE_WINDOW_MS;
  for (;;) {
    if (await useWorkspaceStore.getState().flushActiveNote()) return true;
    if (Date.now() + ENDING_RETRY_PAUSE_MS >= deadline) break;
    await pause(ENDING_RETRY_PAUSE_MS);
  }
  const state = useWorkspaceStore.getState();
  if (!state.dirty || state.activeNoteId === null) return true;
  try {
    await shellKeep({
      id: state.activeNoteId,
      title: state.draftTitle,
      content: state.draftContent,
      language: state.draftLanguage,
      keptAt: Date.now(),
    });
  } catch {
    // Local storage still holds the text, as after a crash of the page.
  }
  return false;
}
