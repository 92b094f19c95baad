// The page's side of the shell's events: new-note requests from the application menu, the quit
// handshake, the close request of the main window and the scheduled update checks. Every path saves
// what is open before the window goes away.

import { api } from "./api";
import { appWindow, isInShell, listen } from "./bridge";
import { saveOrKeepBeforeEnd } from "./endingSave";
import { requestNewNote } from "./newNoteRequests";
import { useTransferStore } from "./transfer";
import { installPostponedUpdate, installUpdateSchedule } from "./updateStore";
import { useWorkspaceStore } from "./workspaceStore";

async function onQuitRequested(payload: { signal?: unknown } | null): Promise<void> {
  if (payload?.signal === true) {
    // A signal's end cannot be refused: what cannot be saved is kept for the next start.
    await saveOrKeepBeforeEnd();
    await api.finishQuit().catch(() => undefined);
    return;
  }
  const saved = await useWorkspaceStore.getState().flushActiveNote();
  try {
    if (saved) {
      await api.finishQuit();
      return;
    }
    await api.cancelQuit();
    await appWindow.show();
    await appWindow.setFocus();
  } catch {
    // The shell is going away or cannot be reached; nothing left to report to.
  }
}

async function onCloseRequested(event: { preventDefault(): void }): Promise<void> {
  event.preventDefault();
  const state = useWorkspaceStore.getState();
  if (state.dirty || state.saveState === "saving") await state.flushActiveNote();
  try {
    await appWindow.hide();
  } catch {
    // The shell hides the window by itself when the answer does not come.
  }
  installPostponedUpdate();
}

/** Installs the hooks; returns a function that removes them. */
export function installShellHooks(): () => void {
  const endings: Promise<() => void>[] = [];
  // Inert outside the shell.
  const stopUpdateSchedule = installUpdateSchedule();
  if (isInShell()) {
    endings.push(
      listen("penwick://new-note", () => requestNewNote(() => useWorkspaceStore.getState().createNote())),
    );
    // The notes folder took a change: read it now rather than at the next look.
    endings.push(
      listen("penwick://notes-folder-changed", () => void useTransferStore.getState().refreshNotesFolder()),
    );
    endings.push(
      listen<{ signal?: unknown } | null>(
        "penwick://quit-requested",
        (event) => void onQuitRequested(event.payload),
      ),
    );
    endings.push(appWindow.onCloseRequested(onCloseRequested));
  }
  return () => {
    stopUpdateSchedule();
    for (const ending of endings)
      void ending.then(
        (end) => end(),
        () => undefined,
      );
  };
}
