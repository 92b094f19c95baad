// The store's algorithms against the real backend (penwick-cli on a temporary database).

import { rmSync, writeFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../src/api";
import { invoke as bridgeInvoke } from "../src/bridge";
import { currentSave, resetAutosave } from "../src/autosave";
import type { NoteRecord, NoteSummary } from "../src/records";
import { resetSearch } from "../src/search";
import { isDraftId, OPEN_TABS_KEY, resetOpenTabsWriter } from "../src/tabs";
import { LARGE_TEXT_CHARS, LARGE_TEXT_WRITE_MS, UNSAVED_PREFIX } from "../src/unsavedText";
import {
  RECOVERED_TEXT,
  resetWorkspaceStore,
  useWorkspaceStore,
  type Placement,
} from "../src/workspaceStore";
import { ENDING_SAVE_WINDOW_MS, saveOrKeepBeforeEnd } from "../src/endingSave";
import { CliBackend } from "./support/cliBackend";
import { installMemoryStorage, type MemoryStorage } from "./support/memoryStorage";
import { installShellRelay, removeShellWindow } from "./support/shellRelay";

let backend: CliBackend;
let storage: MemoryStorage;
const store = () => useWorkspaceStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  resetWorkspaceStore();
  resetAutosave();
  resetOpenTabsWriter();
  resetSearch();
  storage = installMemoryStorage();
  backend = new CliBackend();
  setInvoke(backend.invoke);
});

afterEach(async () => {
  removeShellWindow();
  resetAutosave();
  vi.useRealTimers();
  await backend.close();
});

function seed(title: string, content: string): Promise<NoteRecord> {
  return backend.run<NoteRecord>("create_note", { input: { title, content, language: "" } });
}

function storedNotes(): Promise<NoteSummary[]> {
  return backend.run<NoteSummary[]>("list_notes");
}

/** Starts the page with these note ids saved as open tabs. */
async function start(savedTabs: string[] = []): Promise<void> {
  storage.setItem(OPEN_TABS_KEY, JSON.stringify({ noteIds: savedTabs }));
  await store().bootstrap();
  expect(store().loadState).toBe("ready");
}

async function settleSaves(): Promise<void> {
  for (let save = currentSave(); save; save = currentSave()) await save;
}

/** Lets the autosave pause run out and waits for the save it starts. */
async function runAutosave(): Promise<void> {
  vi.advanceTimersByTime(800);
  await settleSaves();
}

describe("start-up", () => {
  it("restores the saved tabs that still exist behind a new empty draft", async () => {
    const kept = await seed("Kept", "first body");
    const gone = await seed("Gone", "second body");
    await backend.run("delete_note", { noteId: gone.id });

    await start([gone.id, ` ${kept.id} `, "draft:left-over", kept.id, ""]);

    const [first, ...rest] = store().openNoteIds;
    expect(isDraftId(first)).toBe(true);
    expect(rest).toEqual([kept.id]);
    expect(store()).toMatchObject({
      activeNoteId: first,
      activeCollectionId: "inbox",
      draftTitle: "Untitled",
      draftContent: "",
      dirty: false,
      previewNoteId: null,
    });
    expect(store().notes.map((note) => note.id)).toEqual([kept.id]);
    expect(JSON.parse(storage.getItem(OPEN_TABS_KEY)!)).toEqual({ noteIds: [kept.id] });
    expect(backend.count("get_note")).toBe(0);
  });

  it("ends on the error screen when the notes cannot be listed, and a retry recovers", async () => {
    await backend.run("list_notes");
    writeFileSync(backend.databasePath, "not a database ".repeat(100));
    rmSync(`${backend.databasePath}-wal`, { force: true });
    rmSync(`${backend.databasePath}-shm`, { force: true });

    await store().bootstrap();
    expect(store().loadState).toBe("error");
    expect(store().bootstrapError).toContain("file is not a database");
    expect(store().openNoteIds).toEqual([]);

    rmSync(backend.databasePath);
    await store().retryBootstrap();
    expect(store()).toMatchObject({ loadState: "ready", bootstrapError: null });
    expect(store().openNoteIds).toHaveLength(1);
  });

  it("reaches the workspace with an empty collection list when collections cannot be listed", async () => {
    await seed("Note", "body");
    setInvoke((command, args) =>
      command === "list_collections"
        ? Promise.reject("collections unavailable")
        : backend.invoke(command, args),
    );
    await start();
    expect(store().collections).toEqual([]);
    expect(store().notes).toHaveLength(1);
  });
});

describe("drafts and autosave", () => {
  it("saves a draft once, 800 ms after the last of ten quick keystrokes", async () => {
    await start();
    const draftId = store().activeNoteId!;
    const text = "# Weekly plan";
    for (let length = 4; length <= text.length; length++) {
      store().setDraftContent(text.slice(0, length));
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(699);
    expect(backend.count("create_note")).toBe(0);
    expect(store()).toMatchObject({ dirty: true, saveState: "idle" });

    vi.advanceTimersByTime(1);
    expect(store().saveState).toBe("saving");
    await settleSaves();

    expect(backend.count("create_note")).toBe(1);
    expect(backend.count("save_note")).toBe(0);
    const noteId = store().activeNoteId!;
    expect(noteId).not.toBe(draftId);
    expect(isDraftId(noteId)).toBe(false);
    expect(store().openNoteIds).toEqual([noteId]);
    expect(store()).toMatchObject({ dirty: false, saveState: "saved", draftContent: text });
    // The backend gave the note its automatic title; the editor shows it.
    expect(store().draftTitle).not.toBe("Untitled");
    expect(store().draftTitle).toBe(store().activeNote!.title);
    expect(store().notes.map((note) => note.id)).toEqual([noteId]);
    expect(JSON.parse(storage.getItem(OPEN_TABS_KEY)!)).toEqual({ noteIds: [noteId] });
  });

  it("stores text holding a lone surrogate, with U+FFFD in its place, through the shell's bridge", async () => {
    // The page's bridge and the shell's relay in front of the backend, as in the app.
    installShellRelay(async (request) => {
      const { command, args } = request as { command: string; args: Record<string, unknown> };
      try {
        return JSON.stringify({ ok: await backend.invoke(command, args) });
      } catch (error) {
        return JSON.stringify({ error });
      }
    });
    setInvoke(bridgeInvoke);
    await start();
    store().setDraftContent("Half a pair \uD83D here");
    await runAutosave();
    store().setDraftContent("Half a pair \uD83D here, and \uDE00 there");
    await runAutosave();

    expect(store()).toMatchObject({ dirty: false, saveState: "saved" });
    expect(backend.count("create_note")).toBe(1);
    expect(backend.count("save_note")).toBe(1);
    const stored = await backend.run<NoteRecord>("get_note", { noteId: store().activeNoteId });
    expect(stored.content).toBe("Half a pair \uFFFD here, and \uFFFD there");
  });

  it("never sends a draft without a real title or body, and leaves its title field as typed", async () => {
    await start();
    const draftId = store().activeNoteId;
    const session = store().editorSessionKey;
    store().setDraftTitle("   ");
    store().setDraftContent(" \n\t ");
    expect(await store().flushActiveNote()).toBe(true);
    await runAutosave();
    expect(backend.count("create_note")).toBe(0);
    expect(store()).toMatchObject({
      activeNoteId: draftId,
      draftTitle: "   ",
      dirty: false,
      saveState: "idle",
      editorSessionKey: session,
    });

    // Cleared and paused, the title field stays empty: typing on gives the typed title alone.
    store().setDraftTitle("");
    await runAutosave();
    expect(store().draftTitle).toBe("");
    store().setDraftTitle(store().draftTitle + "Meeting");
    await runAutosave();
    expect(backend.count("create_note")).toBe(1);
    expect(store().activeNote!.title).toBe("Meeting");
  });

  it("makes the draft its note once created, even when the list refresh after it fails", async () => {
    await start();
    let failLists = true;
    setInvoke((command, args) =>
      command === "list_sidebar" && failLists
        ? Promise.reject("notes unavailable")
        : backend.invoke(command, args),
    );
    store().setDraftContent("Agenda");
    expect(await store().flushActiveNote()).toBe(false);
    expect(store()).toMatchObject({ saveState: "error", saveError: "notes unavailable", dirty: false });
    const noteId = store().activeNoteId!;
    expect(isDraftId(noteId)).toBe(false);
    expect(store().openNoteIds).toEqual([noteId]);
    expect(store().notes.map((note) => note.id)).toEqual([noteId]);

    failLists = false;
    store().setDraftContent("Agenda\nbudget");
    await runAutosave();
    expect(backend.count("create_note")).toBe(1);
    expect(backend.count("save_note")).toBe(1);
    expect((await storedNotes()).map((note) => note.id)).toEqual([noteId]);
    expect(store()).toMatchObject({ activeNoteId: noteId, saveState: "saved", saveError: null });
  });

  it("keeps text typed while a draft's first save runs, and saves it under the new id", async () => {
    await start();
    store().setDraftContent("First line");
    const held = backend.holdNext("create_note");
    const flushing = store().flushActiveNote();
    await held.arrived;
    store().setDraftContent("First line\nSecond line");
    held.release();
    // The save answers only once the text shown is stored: the second line went in a second round.
    expect(await flushing).toBe(true);

    const noteId = store().activeNoteId!;
    expect(isDraftId(noteId)).toBe(false);
    expect(store().openNoteIds).toEqual([noteId]);
    expect(backend.count("create_note")).toBe(1);
    expect(backend.sent.filter((entry) => entry.command === "save_note")).toEqual([
      {
        command: "save_note",
        args: { input: expect.objectContaining({ id: noteId, content: "First line\nSecond line" }) },
      },
    ]);
    expect(store()).toMatchObject({ dirty: false, saveState: "saved" });
    expect((await backend.run<NoteRecord>("get_note", { noteId })).content).toBe("First line\nSecond line");
  });

  it("does not let a late save answer overwrite a newer title of a stored note", async () => {
    const note = await seed("Plan", "Original body");
    await start();
    await store().selectNote(note.id);
    store().setDraftTitle("Plan v2");
    const held = backend.holdNext("save_note");
    const flushing = store().flushActiveNote();
    await held.arrived;
    store().setDraftTitle("Plan v3");
    held.release();
    expect(await flushing).toBe(true);
    expect(store()).toMatchObject({ draftTitle: "Plan v3", dirty: false, saveState: "saved" });
    expect(store().activeNote!.title).toBe("Plan v3");
    expect(backend.count("save_note")).toBe(2);
  });

  it("stores a draft once when two saves are asked for at the same time", async () => {
    await start();
    store().setDraftContent("Only once");
    expect(await Promise.all([store().flushActiveNote(), store().flushActiveNote()])).toEqual([true, true]);
    expect(backend.count("create_note")).toBe(1);
    expect(await storedNotes()).toHaveLength(1);
  });

  it("restores the stored title and body when both are cleared, sending nothing", async () => {
    const note = await seed("Recipe", "Flour and water");
    await start();
    await store().selectNote(note.id);
    // The empty draft that was active loses its tab.
    expect(store().openNoteIds).toEqual([note.id]);
    const session = store().editorSessionKey;

    store().setDraftTitle("");
    store().setDraftContent("   ");
    expect(await store().flushActiveNote()).toBe(true);
    expect(store()).toMatchObject({
      draftTitle: "Recipe",
      draftContent: "Flour and water",
      dirty: false,
      editorSessionKey: session,
    });
    expect(backend.count("save_note")).toBe(0);
  });
});

describe("switching while a save runs", () => {
  type Switch = (ids: { alpha: string; beta: string }) => Promise<void>;
  const switches: [string, "save_note" | "get_note", Switch][] = [
    ["a new note", "save_note", () => store().createNote()],
    ["closing the tab", "save_note", ({ alpha }) => store().closeNoteTab(alpha)],
    ["another tab", "save_note", ({ beta }) => store().selectNote(beta)],
    ["a preview from the list", "save_note", ({ beta }) => store().previewNote(beta)],
    ["another tab, typed on while it is fetched", "get_note", ({ beta }) => store().selectNote(beta)],
  ];
  it.each(switches)("leaves nothing unsaved: %s", async (_name, held, switchTo) => {
    const alpha = await seed("Alpha", "alpha");
    const beta = await seed("Beta", "beta");
    await start([alpha.id, beta.id]);
    await store().selectNote(alpha.id);
    store().setDraftContent("alpha one");
    const hold = backend.holdNext(held);
    const switching = switchTo({ alpha: alpha.id, beta: beta.id });
    await hold.arrived;
    store().setDraftContent("alpha one two");
    hold.release();
    await switching;

    expect(store().activeNoteId).not.toBe(alpha.id);
    expect(store().dirty).toBe(false);
    expect((await backend.run<NoteRecord>("get_note", { noteId: alpha.id })).content).toBe("alpha one two");
  });

  it("stores a draft typed on during its first save before a new note opens", async () => {
    await start();
    store().setDraftContent("draft one");
    const hold = backend.holdNext("create_note");
    const creating = store().createNote();
    await hold.arrived;
    store().setDraftContent("draft one two");
    hold.release();
    await creating;

    const [stored, fresh] = store().openNoteIds;
    expect(isDraftId(fresh)).toBe(true);
    expect(store()).toMatchObject({ activeNoteId: fresh, draftContent: "" });
    expect((await backend.run<NoteRecord>("get_note", { noteId: stored })).content).toBe("draft one two");
    expect(await storedNotes()).toHaveLength(1);
  });
});

describe("text that a page could not store", () => {
  const unsavedEntries = () =>
    Array.from({ length: storage.length }, (_, index) => storage.key(index)!).filter((key) =>
      key.startsWith(UNSAVED_PREFIX),
    );

  /** The page dies as a crash of its process ends it: no save, no clean-up. */
  async function crashAndRestart(): Promise<void> {
    resetAutosave();
    resetWorkspaceStore();
    resetOpenTabsWriter();
    await store().bootstrap();
    expect(store().loadState).toBe("ready");
  }

  it("is in local storage while unsaved, under the note's id once its draft is stored, and gone once saved", async () => {
    await start();
    const draftId = store().activeNoteId!;
    store().setDraftContent("first words");
    expect(unsavedEntries()).toEqual([UNSAVED_PREFIX + draftId]);

    const hold = backend.holdNext("create_note");
    const saving = store().flushActiveNote();
    await hold.arrived;
    store().setDraftContent("first words and more");
    const failing = backend.holdNext("save_note");
    hold.release();
    await failing.arrived;
    const noteId = store().activeNoteId!;
    const kept = JSON.parse(storage.getItem(UNSAVED_PREFIX + noteId)!) as { content: string };
    expect(unsavedEntries()).toEqual([UNSAVED_PREFIX + noteId]);
    expect(kept.content).toBe("first words and more");
    failing.release();
    expect(await saving).toBe(true);
    expect(unsavedEntries()).toEqual([]);
  });

  it("writes a long text at most once per pause while it changes", async () => {
    await start();
    const id = store().activeNoteId!;
    const kept = () =>
      (JSON.parse(storage.getItem(UNSAVED_PREFIX + id) ?? "null") as { content: string } | null)?.content;
    const long = "x".repeat(LARGE_TEXT_CHARS);
    store().setDraftContent("short");
    expect(kept()).toBe("short");
    store().setDraftContent(long + "a");
    store().setDraftContent(long + "ab");
    expect(kept()).toBe("short");
    vi.advanceTimersByTime(LARGE_TEXT_WRITE_MS);
    expect(kept()).toBe(long + "ab");
  });

  type Setup = (ids: { alpha: string }) => Promise<void>;
  const crashes: [string, Setup, "alpha" | "new"][] = [
    ["a draft", () => Promise.resolve(), "new"],
    ["a stored note", ({ alpha }) => store().selectNote(alpha), "alpha"],
    [
      "a note deleted before the next start",
      async ({ alpha }) => {
        await store().selectNote(alpha);
        store().setDraftContent("typed, never stored");
        await backend.run("delete_note", { noteId: alpha });
      },
      "new",
    ],
  ];
  it.each(crashes)("comes back after a crash of the page: %s", async (_name, setup, keptIn) => {
    const alpha = await seed("Alpha", "alpha");
    await start([alpha.id]);
    await setup({ alpha: alpha.id });
    store().setDraftContent("typed, never stored");
    await crashAndRestart();

    expect(store()).toMatchObject({
      draftContent: "typed, never stored",
      dirty: true,
      recoveryNotice: RECOVERED_TEXT,
    });
    if (keptIn === "alpha") expect(store().activeNoteId).toBe(alpha.id);
    else expect(isDraftId(store().activeNoteId)).toBe(true);
    expect(store().openNoteIds).toContain(store().activeNoteId);

    await runAutosave();
    const stored = await backend.run<NoteRecord>("get_note", { noteId: store().activeNoteId });
    expect(stored.content).toBe("typed, never stored");
    expect(unsavedEntries()).toEqual([]);
    // The next start is an ordinary one.
    await crashAndRestart();
    expect(store()).toMatchObject({ draftContent: "", dirty: false, recoveryNotice: null });
  });

  it("keeps through the shell what a signal's end could not save, and brings it back", async () => {
    const alpha = await seed("Alpha", "alpha");
    await start([alpha.id]);
    await store().selectNote(alpha.id);
    let locked = true;
    let kept: unknown = null;
    const shellRequests: unknown[] = [];
    installShellRelay(async (request) => {
      shellRequests.push(request);
      const { kind, op, command, args, text } = request as Record<string, never>;
      if (kind === "process" && op === "keep_unsaved") kept = text;
      if (kind === "process") return JSON.stringify({ ok: op === "read_unsaved" ? kept : null });
      if (locked && (command === "save_note" || command === "create_note")) {
        return JSON.stringify({ error: "database is locked" });
      }
      return JSON.stringify({ ok: await backend.invoke(command, args) });
    });
    setInvoke(bridgeInvoke);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    store().setDraftContent("alpha, edited while locked");

    const ending = saveOrKeepBeforeEnd();
    await vi.advanceTimersByTimeAsync(ENDING_SAVE_WINDOW_MS);
    expect(await ending).toBe(false);
    // Retried within the bounded time, then kept.
    const attempts = shellRequests.filter(
      (request) => (request as { command?: string }).command === "save_note",
    );
    expect(attempts.length).toBeGreaterThan(2);
    expect(kept).toMatchObject({ id: alpha.id, content: "alpha, edited while locked" });

    // The next start, with local storage lost and the database free again.
    storage.clear();
    locked = false;
    await crashAndRestart();
    expect(store()).toMatchObject({ activeNoteId: alpha.id, draftContent: "alpha, edited while locked" });
    await runAutosave();
    expect((await backend.run<NoteRecord>("get_note", { noteId: alpha.id })).content).toBe(
      "alpha, edited while locked",
    );
    await new Promise((resolve) => setImmediate(resolve));
    expect(kept).toBe(null);
  });
});

describe("a failing save", () => {
  it("keeps the text, reports the backend's message and blocks every navigation", async () => {
    const alpha = await seed("Alpha", "alpha body");
    const beta = await seed("Beta", "beta body");
    await start([alpha.id, beta.id]);
    await store().selectNote(alpha.id);
    // Every save is refused, as while another program holds the database.
    const refusal = "The note database is busy: database is locked";
    setInvoke((command, args) => {
      if (command !== "save_note") return backend.invoke(command, args);
      backend.sent.push({ command, args: args ?? {} });
      return Promise.reject(refusal);
    });

    store().setDraftContent("alpha edited");
    expect(await store().flushActiveNote()).toBe(false);
    expect(store()).toMatchObject({
      saveState: "error",
      saveError: refusal,
      dirty: true,
      draftContent: "alpha edited",
    });

    const tabs = [...store().openNoteIds];
    const saves = backend.count("save_note");
    await store().selectNote(beta.id);
    await store().previewNote(beta.id);
    await store().createNote();
    await store().closeNoteTab(alpha.id);
    expect(store()).toMatchObject({
      activeNoteId: alpha.id,
      openNoteIds: tabs,
      draftContent: "alpha edited",
    });
    // Each navigation retried the save once; no timer retries it behind the user's back.
    expect(backend.count("save_note")).toBe(saves + 4);
    vi.advanceTimersByTime(10_000);
    expect(backend.count("save_note")).toBe(saves + 4);
  });

  it("leaves the previous note active when a note cannot be fetched", async () => {
    const note = await seed("Here", "body");
    await start([note.id]);
    await store().selectNote(note.id);
    await store().selectNote("no-such-note");
    expect(store()).toMatchObject({ activeNoteId: note.id, openNoteIds: [note.id], saveState: "error" });
    expect(store().saveError).toContain("no-such-note");
  });
});

describe("tabs", () => {
  it("stores a draft with a body before closing its tab, then shows the neighbour", async () => {
    const other = await seed("Other", "other body");
    await start([other.id]);
    const draftId = store().activeNoteId!;
    store().setDraftContent("Draft body worth keeping");

    await store().closeNoteTab(draftId);

    expect(backend.count("create_note")).toBe(1);
    expect(store().openNoteIds).toEqual([other.id]);
    expect(store().activeNoteId).toBe(other.id);
    const stored = await storedNotes();
    expect(stored.map((note) => note.excerpt)).toContain("Draft body worth keeping");
  });

  it("opens a new empty draft when the last tab closes, and keeps empty drafts as tabs on create", async () => {
    await start();
    const first = store().activeNoteId!;
    await store().closeNoteTab(first);
    const [replacement] = store().openNoteIds;
    expect(store().openNoteIds).toHaveLength(1);
    expect(isDraftId(replacement)).toBe(true);
    expect(replacement).not.toBe(first);
    expect(store().activeNoteId).toBe(replacement);

    await store().createNote();
    expect(store().openNoteIds).toHaveLength(2);
    expect(store().openNoteIds[0]).toBe(replacement);
    expect(store().activeNoteId).toBe(store().openNoteIds[1]);
    expect(backend.count("create_note")).toBe(0);
  });

  it("shows one preview at a time, pins it on an edit and falls back to a pinned tab when it closes", async () => {
    const [a, b, c] = await Promise.all([seed("A", "a"), seed("B", "b"), seed("C", "c")]);
    await start();

    await store().previewNote(a.id);
    expect(store()).toMatchObject({ activeNoteId: a.id, previewNoteId: a.id, openNoteIds: [] });
    await store().previewNote(b.id);
    expect(store()).toMatchObject({ activeNoteId: b.id, previewNoteId: b.id, openNoteIds: [] });

    store().setDraftContent("b edited");
    expect(store()).toMatchObject({ previewNoteId: null, openNoteIds: [b.id] });

    await store().previewNote(c.id);
    expect(backend.count("save_note")).toBe(1);
    expect(store()).toMatchObject({ activeNoteId: c.id, previewNoteId: c.id, openNoteIds: [b.id] });

    await store().closeNoteTab(c.id);
    expect(store()).toMatchObject({ activeNoteId: b.id, previewNoteId: null, openNoteIds: [b.id] });
    expect(store().draftContent).toBe("b edited");
  });

  const reorders: [string, string, string, Placement, string[]][] = [
    ["first after third", "a", "c", "after", ["b", "c", "a", "d"]],
    ["last before first", "d", "a", "before", ["d", "a", "b", "c"]],
    ["onto its neighbour", "b", "c", "before", ["a", "b", "c", "d"]],
    ["onto itself", "b", "b", "after", ["a", "b", "c", "d"]],
    ["an unknown id", "x", "a", "before", ["a", "b", "c", "d"]],
  ];
  it.each(reorders)("reorders tabs: %s", (_name, dragged, target, placement, expected) => {
    useWorkspaceStore.setState({ openNoteIds: ["a", "b", "c", "d"] });
    store().reorderOpenTabs(dragged, target, placement);
    expect(store().openNoteIds).toEqual(expected);
  });
});

describe("deleting", () => {
  it("deletes the active note and opens the tab before it", async () => {
    const [a, b, c] = await Promise.all([seed("A", "a"), seed("B", "b"), seed("C", "c")]);
    await start([a.id, b.id, c.id]);
    await store().selectNote(b.id);
    expect(store().openNoteIds).toEqual([a.id, b.id, c.id]);

    await store().deleteActiveNote();
    expect(store()).toMatchObject({ activeNoteId: a.id, openNoteIds: [a.id, c.id] });
    expect(store().notes.map((note) => note.id)).not.toContain(b.id);
    expect((await storedNotes()).map((note) => note.id)).not.toContain(b.id);
  });

  it("discards a draft without sending anything", async () => {
    const a = await seed("A", "a");
    await start([a.id]);
    store().setDraftContent("throw me away");
    await store().deleteActiveNote();
    expect(backend.count("create_note")).toBe(0);
    expect(store()).toMatchObject({ activeNoteId: a.id, openNoteIds: [a.id], dirty: false });
  });

  it("deletes a draft that is being stored under its new id", async () => {
    await start();
    store().setDraftContent("about to vanish");
    const held = backend.holdNext("create_note");
    const flushing = store().flushActiveNote();
    await held.arrived;
    const deleting = store().deleteActiveNote();
    held.release();
    await Promise.all([flushing, deleting]);

    expect(await storedNotes()).toEqual([]);
    expect(store().openNoteIds).toHaveLength(1);
    expect(isDraftId(store().activeNoteId)).toBe(true);
    expect(store().saveState).toBe("idle");
  });
});

describe("collections", () => {
  it("reports a refused rename and leaves the lists as they were", async () => {
    await seed("Note", "body");
    await start();
    const before = { notes: store().notes, collections: store().collections };
    await store().renameCollection("inbox", "Home");
    expect(store().saveState).toBe("error");
    expect(store().saveError).toBeTruthy();
    expect(store().notes).toBe(before.notes);
    expect(store().collections).toBe(before.collections);
  });
});
