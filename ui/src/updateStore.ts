// The `UpdateStore`: looks for a newer version now and then, offers it in the prompt (or installs it
// unattended while the window is hidden) and installs it only after the open note is saved and the
// notes are backed up. Outside the desktop shell it stays inert.

import { create } from "zustand";
import { api } from "./api";
import { appWindow, isInShell } from "./bridge";
import { errorText } from "./helpers";
import { shellProcess, shellUpdater, type ShellUpdate } from "./shellUpdater";
import { useWorkspaceStore } from "./workspaceStore";

export type UpdateStatus = "idle" | "checking" | "available" | "up-to-date" | "installing" | "error";

/** A newer version found by a check. */
export interface AvailableUpdate {
  version: string;
  body: string;
  /** Backs up the notes, downloads and installs the package, restarts; rejects at the first failure. */
  install(): Promise<void>;
}

export interface UpdateState {
  status: UpdateStatus;
  available: AvailableUpdate | null;
  error: string | null;
  promptVisible: boolean;
  /** The user chose "Depois"; stays set until the page reloads. */
  postponed: boolean;

  /** Looks for a newer version; gives it, or null. A quiet check that fails leaves no trace. */
  check(options?: { quiet?: boolean }): Promise<AvailableUpdate | null>;
  /** Saves the open note, then installs the available update; a failure reopens the prompt. */
  install(): Promise<void>;
  postpone(): void;
  showPrompt(): void;
}

export const CHECK_TIMEOUT_MS = 30000;
export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const NOTE_NOT_SAVED_TEXT = "The open note could not be saved, so the update was not installed.";

/** What the store needs from the shell, the backend and the workspace; tests replace it. */
export interface UpdateEnvironment {
  inShell(): boolean;
  check(timeoutMs: number): Promise<ShellUpdate | null>;
  backupNotes(version: string): Promise<string>;
  downloadAndInstall(handle: number): Promise<void>;
  restart(): Promise<unknown>;
  flushActiveNote(): Promise<boolean>;
  isWindowVisible(): Promise<boolean>;
}

const shellEnvironment: UpdateEnvironment = {
  inShell: isInShell,
  check: (timeoutMs) => shellUpdater.check(timeoutMs),
  backupNotes: (version) => api.backupNotesForUpdate(version),
  downloadAndInstall: (handle) => shellUpdater.downloadAndInstall(handle),
  restart: () => shellProcess.restart(),
  flushActiveNote: () => useWorkspaceStore.getState().flushActiveNote(),
  isWindowVisible: () => appWindow.isVisible(),
};

let environment = shellEnvironment;

/** Replaces what the store talks to (tests); without an argument, the shell again. */
export function setUpdateEnvironment(replacement: UpdateEnvironment = shellEnvironment): void {
  environment = replacement;
}

// The backup comes first: nothing is installed when it fails.
function availableUpdate(found: ShellUpdate): AvailableUpdate {
  return {
    version: found.version,
    body: found.body,
    async install() {
      await environment.backupNotes(found.version);
      await environment.downloadAndInstall(found.handle);
      await environment.restart();
    },
  };
}

const initialFields = {
  status: "idle" as UpdateStatus,
  available: null as AvailableUpdate | null,
  error: null as string | null,
  promptVisible: false,
  postponed: false,
};

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  ...initialFields,

  check: async ({ quiet = false } = {}) => {
    const { status, available } = get();
    if (!environment.inShell() || status === "checking" || status === "installing") return available;
    set({ status: "checking", error: null });
    try {
      const found = await environment.check(CHECK_TIMEOUT_MS);
      if (found) {
        const update = availableUpdate(found);
        set({ status: "available", available: update });
        return update;
      }
      set({ status: "up-to-date", available: null });
      return null;
    } catch (failure) {
      if (quiet) set({ status: "idle" });
      else set({ status: "error", error: errorText(failure) });
      return null;
    }
  },

  install: async () => {
    const { available, status } = get();
    if (!available || status === "installing") return;
    set({ status: "installing", error: null, promptVisible: false });
    try {
      if (!(await environment.flushActiveNote())) throw NOTE_NOT_SAVED_TEXT;
      await available.install();
      // Still here: the restart returned instead of ending this process.
      set({ status: "available" });
    } catch (failure) {
      set({ status: "error", error: errorText(failure), promptVisible: true });
    }
  },

  postpone: () => set({ promptVisible: false, postponed: true }),
  showPrompt: () => set({ promptVisible: true }),
}));

/** Back to the initial fields (tests). */
export function resetUpdateStore(): void {
  useUpdateStore.setState(initialFields);
}

/** One scheduled check: a found update is offered, or installed at once while the window is hidden. */
export async function runScheduledCheck(): Promise<void> {
  const store = useUpdateStore.getState();
  const update = await store.check({ quiet: true });
  const after = useUpdateStore.getState();
  // A check that could not start because an install is running changes nothing.
  if (!update || after.postponed || after.status === "installing") return;
  let visible = true;
  try {
    visible = await environment.isWindowVisible();
  } catch {
    // A failure to tell counts as visible: the user decides.
  }
  if (visible) after.showPrompt();
  else await after.install();
}

/**
 * Checks 5 s after the workspace becomes ready and every 6 hours while it stays ready. Inert outside
 * the desktop shell. Returns a function that stops the schedule.
 */
export function installUpdateSchedule(): () => void {
  if (!environment.inShell()) return () => undefined;
  let timers: { first: ReturnType<typeof setTimeout>; every: ReturnType<typeof setInterval> } | null = null;
  const stop = () => {
    if (!timers) return;
    clearTimeout(timers.first);
    clearInterval(timers.every);
    timers = null;
  };
  const follow = (ready: boolean) => {
    if (ready && !timers) {
      timers = {
        first: setTimeout(() => void runScheduledCheck(), FIRST_CHECK_DELAY_MS),
        every: setInterval(() => void runScheduledCheck(), CHECK_INTERVAL_MS),
      };
    } else if (!ready) {
      stop();
    }
  };
  follow(useWorkspaceStore.getState().loadState === "ready");
  const unsubscribe = useWorkspaceStore.subscribe((state) => follow(state.loadState === "ready"));
  return () => {
    unsubscribe();
    stop();
  };
}

/**
 * After the window was closed (hidden): an update the user postponed is installed now, while
 * nobody watches.
 */
export function installPostponedUpdate(): void {
  const { available, postponed, status, install } = useUpdateStore.getState();
  if (available && postponed && status === "available") void install();
}
