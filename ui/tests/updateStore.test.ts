// The update flow against a scripted shell: the order install keeps, what each failure shows, the
// schedule, and the postponed install on close. One test runs the save and the backup on the real
// backend.

import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../src/api";
import { currentSave, resetAutosave } from "../src/autosave";
import type { ShellUpdate } from "../src/shellUpdater";
import { resetOpenTabsWriter } from "../src/tabs";
import {
  CHECK_INTERVAL_MS,
  installPostponedUpdate,
  installUpdateSchedule,
  NOTE_NOT_SAVED_TEXT,
  resetUpdateStore,
  setUpdateEnvironment,
  useUpdateStore,
  type UpdateEnvironment,
} from "../src/updateStore";
import { updateStatusText } from "../src/views/UpdateRow";
import { resetWorkspaceStore, useWorkspaceStore } from "../src/workspaceStore";
import { CliBackend } from "./support/cliBackend";
import { installMemoryStorage } from "./support/memoryStorage";

const offer: ShellUpdate = {
  currentVersion: "0.29.0",
  version: "0.30.0",
  date: "2026-03-01T09:05:00Z",
  body: "Faster search",
  rawJson: {},
  handle: 7,
};

type Operation = Exclude<keyof UpdateEnvironment, "inShell">;
const operationNames: Record<Operation, string> = {
  check: "check",
  backupNotes: "backup",
  downloadAndInstall: "downloadAndInstall",
  restart: "restart",
  flushActiveNote: "flush",
  isWindowVisible: "isVisible",
};

/**
 * A scripted shell that records every call in order, as "name arguments"; each operation's answer
 * can be replaced.
 */
function scriptedShell(overrides: Partial<UpdateEnvironment> = {}) {
  const calls: string[] = [];
  const answers: Pick<UpdateEnvironment, Operation> = {
    check: () => Promise.resolve(offer),
    backupNotes: () => Promise.resolve("penwick-before-update-0.30.0-x.sqlite"),
    downloadAndInstall: () => Promise.resolve(),
    restart: () => Promise.resolve(null),
    flushActiveNote: () => Promise.resolve(true),
    isWindowVisible: () => Promise.resolve(true),
    ...overrides,
  };
  const environment = { inShell: overrides.inShell ?? (() => true) } as UpdateEnvironment;
  for (const operation of Object.keys(operationNames) as Operation[]) {
    const answer = answers[operation] as (...args: unknown[]) => Promise<unknown>;
    (environment as unknown as Record<string, unknown>)[operation] = (...args: unknown[]) => {
      calls.push([operationNames[operation], ...args].join(" "));
      return answer(...args);
    };
  }
  setUpdateEnvironment(environment);
  return calls;
}

const update = () => useUpdateStore.getState();
const fields = () => {
  const { status, error, promptVisible, postponed } = update();
  return { status, error, promptVisible, postponed, version: update().available?.version ?? null };
};

beforeEach(() => {
  resetUpdateStore();
  resetWorkspaceStore();
});

afterEach(() => {
  setUpdateEnvironment();
  vi.useRealTimers();
});

describe("check", () => {
  it("is inert outside the desktop shell", async () => {
    const calls = scriptedShell({ inShell: () => false });
    expect(await update().check()).toBeNull();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const stop = installUpdateSchedule();
    useWorkspaceStore.setState({ loadState: "ready" });
    await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
    stop();
    expect(calls).toEqual([]);
    expect(fields().status).toBe("idle");
  });

  it("gives the found update, or nothing when this version is current", async () => {
    scriptedShell();
    expect((await update().check())?.version).toBe("0.30.0");
    expect(fields()).toMatchObject({ status: "available", version: "0.30.0", error: null });

    scriptedShell({ check: () => Promise.resolve(null) });
    expect(await update().check()).toBeNull();
    expect(fields()).toMatchObject({ status: "up-to-date", version: null });
  });

  it("shows a loud failure and leaves no trace of a quiet one", async () => {
    scriptedShell({ check: () => Promise.reject("The update server did not answer in time.") });
    await update().check();
    expect(fields()).toMatchObject({ status: "error", error: "The update server did not answer in time." });
    await update().check({ quiet: true });
    expect(fields()).toMatchObject({ status: "idle", error: null, promptVisible: false });
  });

  it("does not start a second check while one runs", async () => {
    let finish: (value: ShellUpdate | null) => void = () => undefined;
    const calls = scriptedShell({ check: () => new Promise((resolve) => (finish = resolve)) });
    const first = update().check();
    const second = await update().check();
    expect(second).toBeNull();
    finish(offer);
    expect((await first)?.version).toBe("0.30.0");
    expect(calls.filter((call) => call.startsWith("check"))).toEqual(["check 30000"]);
  });
});

describe("install", () => {
  it("saves the note, backs up with the version, installs, then restarts", async () => {
    const calls = scriptedShell();
    await update().check();
    update().showPrompt();
    await update().install();
    expect(calls).toEqual(["check 30000", "flush", "backup 0.30.0", "downloadAndInstall 7", "restart"]);
    // The restart returned instead of ending the page.
    expect(fields()).toMatchObject({ status: "available", promptVisible: false, error: null });
  });

  const failures: [string, Partial<UpdateEnvironment>, string, string[]][] = [
    [
      "the open note cannot be saved",
      { flushActiveNote: () => Promise.resolve(false) },
      NOTE_NOT_SAVED_TEXT,
      ["flush"],
    ],
    [
      "the backup fails",
      { backupNotes: () => Promise.reject("Note backup integrity check failed") },
      "Note backup integrity check failed",
      ["flush", "backup 0.30.0"],
    ],
    [
      "the package does not verify",
      {
        downloadAndInstall: () =>
          Promise.reject("The update package's signature does not match its contents."),
      },
      "The update package's signature does not match its contents.",
      ["flush", "backup 0.30.0", "downloadAndInstall 7"],
    ],
    [
      "the restart fails",
      { restart: () => Promise.reject("Quillnest could not restart: No such file or directory") },
      "Quillnest could not restart: No such file or directory",
      ["flush", "backup 0.30.0", "downloadAndInstall 7", "restart"],
    ],
  ];
  it.each(failures)(
    "stops when %s and reopens the prompt with the text",
    async (_name, script, text, steps) => {
      const calls = scriptedShell(script);
      await update().check();
      await update().install();
      expect(calls.slice(1)).toEqual(steps);
      expect(fields()).toMatchObject({ status: "error", error: text, promptVisible: true });
      expect(updateStatusText("error", "0.30.0", text)).toBe(`Couldn't update: ${text}`);
    },
  );

  it("does nothing without an update or while installing", async () => {
    let finish: () => void = () => undefined;
    const calls = scriptedShell({
      downloadAndInstall: () => new Promise<void>((resolve) => (finish = resolve)),
    });
    await update().install();
    expect(calls).toEqual([]);

    await update().check();
    const first = update().install();
    await vi.waitFor(() => expect(calls).toContain("downloadAndInstall 7"));
    expect(fields().status).toBe("installing");
    await update().install();
    finish();
    await first;
    expect(calls.filter((call) => call === "flush")).toHaveLength(1);
  });

  it("stores a typed draft on the real backend before the backup, which the backend writes", async () => {
    const backend = new CliBackend();
    try {
      installMemoryStorage();
      resetAutosave();
      resetOpenTabsWriter();
      setInvoke(backend.invoke);
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      await useWorkspaceStore.getState().bootstrap();
      useWorkspaceStore.getState().setDraftContent("# Before the update\nTyped a moment ago");

      let notesAtBackup: unknown[] = [];
      let backupName = "";
      const calls = scriptedShell({
        flushActiveNote: () => useWorkspaceStore.getState().flushActiveNote(),
        backupNotes: async (version: string) => {
          notesAtBackup = await backend.run<unknown[]>("list_notes");
          backupName = await backend.run<string>("backup_notes_for_update", { version });
          return backupName;
        },
      });
      await update().check();
      await update().install();
      expect(fields().error).toBeNull();
      for (let save = currentSave(); save; save = currentSave()) await save;

      expect(calls).toEqual(["check 30000", "flush", "backup 0.30.0", "downloadAndInstall 7", "restart"]);
      expect(notesAtBackup).toEqual([expect.objectContaining({ title: "Before the update" })]);
      expect(backupName).toMatch(/^penwick-before-update-0\.30\.0-\d{8}T\d{9}Z\.sqlite$/);
      expect(existsSync(join(dirname(backend.databasePath), "backups", backupName))).toBe(true);
    } finally {
      resetAutosave();
      await backend.close();
    }
  });
});

describe("schedule", () => {
  function startSchedule() {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const stop = installUpdateSchedule();
    useWorkspaceStore.setState({ loadState: "ready" });
    return stop;
  }

  it("checks 5 s after the workspace is ready, then every 6 hours, until it leaves ready", async () => {
    const calls = scriptedShell({ check: () => Promise.resolve(null) });
    const stop = startSchedule();
    await vi.advanceTimersByTimeAsync(4999);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["check 30000"]);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(calls).toEqual(["check 30000", "check 30000"]);
    useWorkspaceStore.setState({ loadState: "loading" });
    await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
    expect(calls).toHaveLength(2);
    stop();
  });

  const outcomes: [string, Partial<UpdateEnvironment>, boolean, string[]][] = [
    ["the window is visible", {}, true, ["check 30000", "isVisible"]],
    [
      "the window's visibility cannot be told",
      { isWindowVisible: () => Promise.reject("gone") },
      true,
      ["check 30000", "isVisible"],
    ],
    [
      "the window is hidden in the tray",
      { isWindowVisible: () => Promise.resolve(false) },
      false,
      ["check 30000", "isVisible", "flush", "backup 0.30.0", "downloadAndInstall 7", "restart"],
    ],
  ];
  it.each(outcomes)("offers a found update when %s", async (_name, script, prompted, steps) => {
    const calls = scriptedShell(script);
    const stop = startSchedule();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toEqual(steps);
    expect(fields().promptVisible).toBe(prompted);
    stop();
  });

  it("after Depois, neither prompts nor installs; the next close installs", async () => {
    const calls = scriptedShell({ isWindowVisible: () => Promise.resolve(false) });
    await update().check();
    update().showPrompt();
    update().postpone();
    expect(fields()).toMatchObject({ promptVisible: false, postponed: true });
    const stop = startSchedule();
    await vi.advanceTimersByTimeAsync(5000 + CHECK_INTERVAL_MS);
    expect(calls).toEqual(["check 30000", "check 30000", "check 30000"]);
    expect(fields().promptVisible).toBe(false);

    installPostponedUpdate();
    await vi.waitFor(() => expect(calls.at(-1)).toBe("restart"));
    expect(calls.slice(3)).toEqual(["flush", "backup 0.30.0", "downloadAndInstall 7", "restart"]);
    stop();
  });

  it("a close installs nothing unless an update was postponed and is still available", async () => {
    const calls = scriptedShell();
    installPostponedUpdate();
    await update().check();
    installPostponedUpdate();
    update().postpone();
    useUpdateStore.setState({ status: "error", error: "earlier failure" });
    installPostponedUpdate();
    await Promise.resolve();
    expect(calls).toEqual(["check 30000"]);
  });
});

describe("the settings row", () => {
  it("says how the last check or install went", () => {
    const rows: [Parameters<typeof updateStatusText>, string][] = [
      [["idle", null, null], "Version 0.29.0"],
      [["checking", null, null], "Checking…"],
      [["up-to-date", null, null], "You are up to date"],
      [["available", "0.30.0", null], "Version 0.30.0 is available"],
      [["installing", "0.30.0", null], "Backing up notes and installing…"],
      [["error", null, "offline"], "Couldn't update: offline"],
      [["error", null, null], "Couldn't check for updates"],
    ];
    for (const [args, text] of rows) expect(updateStatusText(...args)).toBe(text);
  });
});
