// Import and export in the page: what the status line says for each outcome, how a drop of files
// is taken and other drags are left alone, the lists after an import (of the page's own drop, or
// of another program while the page runs), and the export's order of work. The store commands run
// on the real backend; the shell's two transfer commands are played by penwick-cli's own import.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../src/api";
import { currentSave, resetAutosave } from "../src/autosave";
import type { ExportSummary, ImportSummary } from "../src/records";
import { resetSearch } from "../src/search";
import { resetOpenTabsWriter } from "../src/tabs";
import {
  DROP_HINT_MS,
  dropHoldsFiles,
  exportNotice,
  importNotice,
  installTransferHooks,
  NOTICE_MS,
  type NotesFolderState,
  resetTransferStore,
  useTransferStore,
} from "../src/transfer";
import { resetWorkspaceStore, useWorkspaceStore } from "../src/workspaceStore";
import { CliBackend, cliPath } from "./support/cliBackend";
import { installMemoryStorage } from "./support/memoryStorage";

const realSetTimeout = globalThis.setTimeout;
const until = async (check: () => boolean) => {
  while (!check()) await new Promise((resolve) => realSetTimeout(resolve, 5));
};

const summary = (fields: Partial<ImportSummary>): ImportSummary => ({
  imported: 0,
  updated: 0,
  alreadyStored: 0,
  skipped: [],
  passedOver: 0,
  ...fields,
});

describe("the status line's text", () => {
  it.each([
    [summary({ imported: 2 }), "Imported 2 notes", false],
    [summary({ imported: 1, alreadyStored: 3 }), "Imported 1 note; 3 already stored", false],
    [summary({ updated: 2, alreadyStored: 1 }), "Imported 0 notes; updated 2; 1 already stored", false],
    [
      summary({ imported: 1, skipped: [{ path: "/home/a/bad.md", reason: "not UTF-8 text" }] }),
      "Imported 1 note; skipped bad.md (not UTF-8 text)",
      false,
    ],
    [
      summary({
        skipped: [
          { path: "/a/x.md", reason: "not UTF-8 text" },
          { path: "/a/loop", reason: "a link back to a folder already taken" },
        ],
      }),
      "Imported 0 notes; skipped 2 files",
      true,
    ],
    [summary({ passedOver: 3 }), "Nothing to import: 3 files are not Markdown, text or code", true],
    [summary({}), "Nothing to import", true],
  ])("after an import: %j", (given, text, failed) => {
    expect(importNotice(given)).toMatchObject({ text, failed });
  });

  it.each([
    [["Files"], "", true],
    [["text/uri-list"], "file:///home/a/Garden%20plan.md\r\nfile:///home/a/b.txt", true],
    [["text/uri-list"], "# file:///commented\nhttps://example.com/x.md", false],
    [["text/uri-list", "text/html"], "", true],
    [["text/plain"], "", false],
  ])("a drop of %j with %j holds files: %s", (types, uriList, holds) => {
    expect(dropHoldsFiles(types, uriList)).toBe(holds);
  });

  it("lists every refused file in the tooltip, and says where an export went", () => {
    expect(
      importNotice(
        summary({
          skipped: [
            { path: "/a/x.md", reason: "not UTF-8 text" },
            { path: "/a/y.txt", reason: "larger than the 64 MB a note may hold" },
          ],
        }),
      ).detail,
    ).toBe("/a/x.md: not UTF-8 text\n/a/y.txt: larger than the 64 MB a note may hold");
    expect(
      exportNotice({ folder: "/home/a/Documents/Quillnest notes 2026-03-01", notes: 1, folders: 1 }),
    ).toEqual({
      text: "Exported 1 note to /home/a/Documents/Quillnest notes 2026-03-01",
      failed: false,
      detail: null,
    });
  });
});

describe("with the backend", () => {
  let backend: CliBackend;
  let folder: string;
  let shell: {
    importDroppedFiles?: () => Promise<ImportSummary>;
    exportNotes?: () => Promise<ExportSummary | null>;
  };
  let window: EventTarget;
  let uninstall: () => void;
  const workspace = () => useWorkspaceStore.getState();
  const transfer = () => useTransferStore.getState();
  const titles = () =>
    workspace()
      .notes.map((note) => note.title)
      .sort();

  // penwick-cli importing files into the page's notebook, as the shell or another program would.
  const importFiles = (...files: string[]) =>
    execFileSync(cliPath(), ["--database", backend.databasePath, "import", ...files], { encoding: "utf8" });

  const dragEvent = (type: string, types: string[], uriList = "") => {
    const event = new Event(type, { cancelable: true });
    const getData = (format: string) => (format === "text/uri-list" ? uriList : "");
    Object.defineProperty(event, "dataTransfer", { value: { types, dropEffect: "none", getData } });
    return event;
  };

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    resetWorkspaceStore();
    resetTransferStore();
    resetAutosave();
    resetOpenTabsWriter();
    resetSearch();
    installMemoryStorage();
    backend = new CliBackend();
    folder = mkdtempSync(join(tmpdir(), "quillnest-drop-"));
    shell = {};
    setInvoke(<T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (command === "import_dropped_files" && shell.importDroppedFiles) {
        backend.sent.push({ command, args });
        return shell.importDroppedFiles() as Promise<T>;
      }
      if (command === "export_notes" && shell.exportNotes) {
        backend.sent.push({ command, args });
        return shell.exportNotes() as Promise<T>;
      }
      return backend.invoke<T>(command, args);
    });
    window = new EventTarget();
    uninstall = installTransferHooks(window as Window);
    await workspace().bootstrap();
  });

  afterEach(async () => {
    uninstall();
    for (let save = currentSave(); save; save = currentSave()) await save;
    resetAutosave();
    resetSearch();
    vi.useRealTimers();
    await backend.close();
    rmSync(folder, { recursive: true, force: true });
  });

  it("takes a drop of files, imports them, shows the new notes and says so for a while", async () => {
    writeFileSync(join(folder, "Garden plan.md"), "# Garden plan\nTomatoes and zucchini\n");
    writeFileSync(join(folder, "packing.txt"), "passport, charger\n");
    shell.importDroppedFiles = () => {
      importFiles(folder);
      return Promise.resolve(summary({ imported: 2 }));
    };

    // Text dragged inside the page is the editor's business.
    const text = dragEvent("dragover", ["text/plain"]);
    window.dispatchEvent(text);
    expect(text.defaultPrevented).toBe(false);
    expect(transfer().dropHint).toBe(false);

    const over = dragEvent("dragover", ["Files"]);
    window.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect(transfer().dropHint).toBe(true);
    vi.advanceTimersByTime(DROP_HINT_MS + 1);
    expect(transfer().dropHint).toBe(false);

    // A link from a browser is left to the editor; a drag that started in the page too.
    const link = dragEvent("drop", ["text/uri-list"], "https://example.com/a.md");
    window.dispatchEvent(link);
    expect(link.defaultPrevented).toBe(false);
    window.dispatchEvent(new Event("dragstart"));
    const inside = dragEvent("dragover", ["text/uri-list"]);
    window.dispatchEvent(inside);
    expect(inside.defaultPrevented).toBe(false);
    window.dispatchEvent(new Event("dragend"));
    expect(backend.count("import_dropped_files")).toBe(0);

    // File managers offer files as a list of file URIs.
    const drop = dragEvent(
      "drop",
      ["text/uri-list", "text/html"],
      "# from a file manager\r\nfile:///home/a/x.md\r\n",
    );
    window.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(transfer()).toMatchObject({ busy: "import", notice: { text: "Importing files…" } });
    await until(() => transfer().busy === null);
    expect(transfer().notice).toMatchObject({ text: "Imported 2 notes", failed: false });
    expect(titles()).toEqual(["Garden plan", "packing"]);
    vi.advanceTimersByTime(NOTICE_MS);
    expect(transfer().notice).toBeNull();

    shell.importDroppedFiles = () => Promise.reject("Failed to open database: disk I/O error");
    window.dispatchEvent(dragEvent("drop", ["Files"]));
    await until(() => transfer().busy === null);
    expect(transfer().notice).toMatchObject({
      text: "Couldn't import: Failed to open database: disk I/O error",
      failed: true,
    });
    expect(titles()).toEqual(["Garden plan", "packing"]);
  });

  it("shows notes another program imported once the window has the focus again", async () => {
    writeFileSync(join(folder, "recipes.md"), "# Pancakes\nflour, milk, eggs\n");
    importFiles(folder);
    expect(titles()).toEqual([]);
    window.dispatchEvent(new Event("focus"));
    await until(() => workspace().notes.length === 1);
    expect(titles()).toEqual(["Pancakes"]);
  });

  it("saves the open note before exporting, and reports where the notes went or why not", async () => {
    workspace().setDraftContent("# Trip\nlast edits before the export");
    let storedBeforeExport: string[] = [];
    shell.exportNotes = async () => {
      storedBeforeExport = (await backend.run<{ title: string }[]>("list_notes")).map((note) => note.title);
      return { folder: "/home/a/Documents", notes: 1, folders: 1 };
    };
    await transfer().exportNotes();
    expect(storedBeforeExport).toEqual(["Trip"]);
    expect(transfer().lastExport).toMatchObject({ text: "Exported 1 note to /home/a/Documents" });
    expect(transfer().notice).toMatchObject({ text: "Exported 1 note to /home/a/Documents" });

    // Closing the folder chooser changes nothing; a failure is shown in the row and the status line.
    resetTransferStore();
    shell.exportNotes = () => Promise.resolve(null);
    await transfer().exportNotes();
    expect(transfer()).toMatchObject({ busy: null, notice: null, lastExport: null });
    shell.exportNotes = () => Promise.reject("Failed to open export folder /x: Permission denied");
    await transfer().exportNotes();
    expect(transfer().lastExport).toMatchObject({
      text: "Couldn't export: Failed to open export folder /x: Permission denied",
      failed: true,
    });
  });
});

describe("the notes folder", () => {
  const state = (fields: Partial<NotesFolderState>): NotesFolderState => ({
    folder: "/home/a/Notes",
    notices: [],
    noteChanges: 0,
    ...fields,
  });

  beforeEach(() => {
    resetTransferStore();
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    resetTransferStore();
    resetWorkspaceStore();
  });

  it("shows each report once and reads the lists again only when notes changed", async () => {
    const reloadLists = vi.fn(() => Promise.resolve());
    useWorkspaceStore.setState({ loadState: "ready", reloadLists });
    const answers = [
      state({ notices: ["Notes folder: a.md was left alone: not UTF-8 text"], noteChanges: 1 }),
      state({ noteChanges: 1 }),
      state({ notices: ["x", "y", "z"], noteChanges: 2 }),
    ];
    setInvoke(<T>(command: string): Promise<T> => {
      expect(command).toBe("notes_folder_state");
      return Promise.resolve(answers.shift() as T);
    });
    const store = useTransferStore.getState();
    await store.refreshNotesFolder();
    expect(useTransferStore.getState().notesFolder).toBe("/home/a/Notes");
    expect(useTransferStore.getState().notice?.text).toBe(
      "Notes folder: a.md was left alone: not UTF-8 text",
    );
    expect(reloadLists).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(NOTICE_MS);
    await store.refreshNotesFolder();
    expect(useTransferStore.getState().notice).toBeNull();
    expect(reloadLists).toHaveBeenCalledTimes(1);
    await store.refreshNotesFolder();
    expect(useTransferStore.getState().notice).toMatchObject({ text: "x (and 2 more)", detail: "x\ny\nz" });
    expect(reloadLists).toHaveBeenCalledTimes(2);
  });

  it("saves the open note before choosing, keeps the old folder when cancelled, and turns off", async () => {
    const flushActiveNote = vi.fn(() => Promise.resolve(true));
    useWorkspaceStore.setState({ flushActiveNote });
    const answers: Record<string, (NotesFolderState | null)[]> = {
      choose_notes_folder: [state({}), null],
      turn_off_notes_folder: [state({ folder: null })],
    };
    setInvoke(<T>(command: string): Promise<T> => Promise.resolve(answers[command].shift() as T));
    await useTransferStore.getState().chooseNotesFolder();
    expect(flushActiveNote).toHaveBeenCalledTimes(1);
    expect(useTransferStore.getState()).toMatchObject({ notesFolder: "/home/a/Notes", busy: null });
    expect(useTransferStore.getState().notice?.text).toBe("Keeping the notes in /home/a/Notes");
    await useTransferStore.getState().chooseNotesFolder();
    expect(useTransferStore.getState().notesFolder).toBe("/home/a/Notes");
    await useTransferStore.getState().turnOffNotesFolder();
    expect(useTransferStore.getState().notesFolder).toBeNull();
  });
});
