// The sidebar's and the search panel's store actions against the real backend (penwick-cli on a
// temporary database).

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../src/api";
import { BUSY_DELAY_MS, undoLast, useBusyStore } from "../src/busy";
import {
  emptyDeletedNotes,
  loadDeletedNotes,
  purgeDeletedNote,
  resetDeletedNotes,
  restoreDeletedNotes,
  useDeletedNotesStore,
} from "../src/deletedNotes";
import { currentSave, resetAutosave } from "../src/autosave";
import type { NoteRecord, NoteSummary } from "../src/records";
import { resetSearch } from "../src/search";
import { isDraftId, OPEN_TABS_KEY, resetOpenTabsWriter } from "../src/tabs";
import { resetWorkspaceStore, useWorkspaceStore } from "../src/workspaceStore";
import { CliBackend } from "./support/cliBackend";
import { installMemoryStorage, type MemoryStorage } from "./support/memoryStorage";

// Kept before the timers are faked: waiting for the backend takes real time.
const realSetTimeout = globalThis.setTimeout;

let backend: CliBackend;
let storage: MemoryStorage;
const store = () => useWorkspaceStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  resetWorkspaceStore();
  resetAutosave();
  resetOpenTabsWriter();
  resetSearch();
  resetDeletedNotes();
  useBusyStore.setState({ running: null, shown: false, result: null, undo: null });
  storage = installMemoryStorage();
  backend = new CliBackend();
  setInvoke(backend.invoke);
});

afterEach(async () => {
  for (let save = currentSave(); save; save = currentSave()) await save;
  resetAutosave();
  resetSearch();
  vi.useRealTimers();
  await backend.close();
});

/** Polls until `check` holds; the test's own time-out ends a wait that never succeeds. */
async function until(check: () => boolean): Promise<void> {
  while (!check()) await new Promise((resolve) => realSetTimeout(resolve, 5));
}

function seed(content: string): Promise<NoteRecord> {
  return backend.run<NoteRecord>("create_note", { input: { title: "", content, language: "" } });
}

const storedNote = (noteId: string) => backend.run<NoteRecord>("get_note", { noteId });
const storedNotes = () => backend.run<NoteSummary[]>("list_notes");

/**
 * Three notes the organization files under "Budget", two under "Garden" and one left in the
 * default collection.
 */
async function seedNotebook() {
  const b1 = await seed("# Budget review\nmarketing budget review");
  const b2 = await seed("# Quarterly budget\nbudget forecast planning");
  const b3 = await seed("# Budget owners\nbudget spreadsheet owners");
  const g1 = await seed("# Garden tomatoes\ngarden watering");
  const g2 = await seed("# Garden compost\ncompost for the garden");
  const lone = await seed("# Xylophone\nquartz zephyr");
  const primary = new Map((await storedNotes()).map((note) => [note.id, note.primaryCollectionId]));
  expect([b1, b2, b3, g1, g2, lone].map((note) => primary.get(note.id))).toEqual([
    "smart:budget",
    "smart:budget",
    "smart:budget",
    "smart:garden",
    "smart:garden",
    "inbox",
  ]);
  return { b1, b2, b3, g1, g2, lone };
}

async function start(savedTabs: string[] = []): Promise<void> {
  storage.setItem(OPEN_TABS_KEY, JSON.stringify({ noteIds: savedTabs }));
  await store().bootstrap();
  expect(store().loadState).toBe("ready");
}

/** Lets the search pause run out and waits for the answer to be taken or dropped. */
async function runDebouncedSearch(): Promise<void> {
  const sent = backend.count("search_notes");
  vi.advanceTimersByTime(120);
  expect(backend.count("search_notes")).toBe(sent + 1);
  await until(() => store().searchState !== "searching");
}

describe("deleting a collection", () => {
  it("closes its notes' tabs, opens a neighbour of the active note, then a new draft when none is left", async () => {
    const { b1, b2, b3, g1, g2, lone } = await seedNotebook();
    await start([g1.id, g2.id, b1.id, b2.id]);
    await store().previewNote(lone.id);
    await store().selectNote(b3.id);
    expect(store()).toMatchObject({
      openNoteIds: [g1.id, g2.id, b1.id, b2.id, b3.id],
      previewNoteId: lone.id,
      activeNoteId: b3.id,
    });

    await store().deleteCollection("smart:budget");
    expect(useBusyStore.getState()).toMatchObject({
      running: null,
      shown: false,
      result: "Deleted Budget and its 3 notes",
      undo: { label: "Restoring 3 notes…" },
    });
    // The active note stood fifth; of the two tabs left, the fourth does not exist: the first opens.
    expect(store()).toMatchObject({
      activeNoteId: g1.id,
      openNoteIds: [g1.id, g2.id],
      previewNoteId: null,
      activeCollectionId: "inbox",
      saveState: "idle",
    });
    expect(store().collections.map((collection) => collection.id)).not.toContain("smart:budget");
    expect(
      store()
        .notes.map((note) => note.id)
        .sort(),
    ).toEqual([g1.id, g2.id, lone.id].sort());

    store().setActiveCollectionId("smart:garden");
    await store().deleteCollection("smart:garden");
    expect(store().openNoteIds).toHaveLength(1);
    expect(isDraftId(store().activeNoteId)).toBe(true);
    expect(store().openNoteIds).toEqual([store().activeNoteId]);
    expect(store()).toMatchObject({ previewNoteId: null, activeCollectionId: null, draftContent: "" });
    expect((await storedNotes()).map((note) => note.id)).toEqual([lone.id]);
  });

  it("keeps the active note of another collection open and brings its collection names up to date", async () => {
    const { b1, g1 } = await seedNotebook();
    await start([b1.id, g1.id]);
    await store().selectNote(g1.id);
    expect(store().activeNote!.collectionLinks.map((link) => link.collectionId)).toContain("smart:garden");
    await store().deleteCollection("smart:budget");
    expect(store()).toMatchObject({ activeNoteId: g1.id, openNoteIds: [g1.id] });
    expect(store().activeNote!.collectionLinks.map((link) => link.collectionId)).not.toContain(
      "smart:budget",
    );
  });
});

describe("moving a note", () => {
  it("stores the active note's edits first, then files it where the user chose", async () => {
    const { b1 } = await seedNotebook();
    await start([b1.id]);
    await store().selectNote(b1.id);
    store().setDraftContent("# Budget review\nmarketing budget review, now with totals");
    const sentBefore = backend.sent.length;

    await store().moveNoteToCollection(b1.id, "smart:garden");
    expect(backend.sent.slice(sentBefore).map((entry) => entry.command)).toEqual([
      "save_note",
      "list_sidebar",
      "list_collections",
      "get_note_summaries",
      "move_note_to_collection",
      "list_sidebar",
      "list_collections",
      "get_note_summaries",
    ]);
    const stored = await storedNote(b1.id);
    expect(stored.content).toBe("# Budget review\nmarketing budget review, now with totals");
    expect(stored.primaryCollectionId).toBe("smart:garden");
    expect(store()).toMatchObject({
      dirty: false,
      saveState: "saved",
      draftContent: stored.content,
      activeCollectionId: "inbox",
    });
    expect(store().activeNote!.primaryCollectionId).toBe("smart:garden");
    expect(store().notes.find((note) => note.id === b1.id)!.primaryCollectionId).toBe("smart:garden");
  });

  it("keeps what was typed while the move ran", async () => {
    const { b1 } = await seedNotebook();
    await start([b1.id]);
    await store().selectNote(b1.id);
    const held = backend.holdNext("move_note_to_collection");
    const moving = store().moveNoteToCollection(b1.id, "smart:garden");
    await held.arrived;
    store().setDraftContent("typed during the move");
    held.release();
    await moving;
    expect(store()).toMatchObject({ dirty: true, draftContent: "typed during the move" });
    expect(store().activeNote!.primaryCollectionId).toBe("smart:garden");
    await vi.advanceTimersByTimeAsync(800);
    await until(() => !store().dirty);
    expect((await storedNote(b1.id)).content).toBe("typed during the move");
  });

  it("leaves the note where it was when its edits cannot be stored", async () => {
    const { b1 } = await seedNotebook();
    await start([b1.id]);
    await store().selectNote(b1.id);
    setInvoke((command, args) =>
      command === "save_note" ? Promise.reject("disk is full") : backend.invoke(command, args),
    );
    store().setDraftContent("unsaved words");

    await store().moveNoteToCollection(b1.id, "smart:garden");
    expect(backend.count("move_note_to_collection")).toBe(0);
    expect(store()).toMatchObject({
      saveState: "error",
      saveError: "disk is full",
      dirty: true,
      draftContent: "unsaved words",
    });
    expect((await storedNote(b1.id)).primaryCollectionId).toBe("smart:budget");
  });
});

describe("renaming", () => {
  it("renames a collection and the active note's collection names with it; a blank name sends nothing", async () => {
    const { b1 } = await seedNotebook();
    await start([b1.id]);
    await store().selectNote(b1.id);

    await store().renameCollection("smart:budget", "   ");
    expect(backend.count("rename_collection")).toBe(0);

    await store().renameCollection("smart:budget", "  Money matters ");
    expect(backend.sent.find((entry) => entry.command === "rename_collection")!.args).toEqual({
      collectionId: "smart:budget",
      name: "Money matters",
    });
    expect(store().collections.find((collection) => collection.id === "smart:budget")!.name).toBe(
      "Money matters",
    );
    const active = store().activeNote!;
    expect(active.primaryCollectionName).toBe("Money matters");
    expect(active.collectionLinks.find((link) => link.collectionId === "smart:budget")!.collectionName).toBe(
      "Money matters",
    );
    expect(store().saveState).not.toBe("error");
  });

  it("renames a note that is not open by saving it with its stored body", async () => {
    const { b1, g1 } = await seedNotebook();
    await start([g1.id]);
    await store().selectNote(g1.id);

    await store().renameNote(b1.id, "  Marketing money  ");
    const stored = await storedNote(b1.id);
    expect(stored).toMatchObject({ title: "Marketing money", content: b1.content });
    expect(store().notes.find((note) => note.id === b1.id)!.title).toBe("Marketing money");
    expect(store().activeNoteId).toBe(g1.id);
  });
});

describe("deleting a note from the sidebar", () => {
  it("closes the tab of a note that is not active and keeps the active one", async () => {
    const { b1, g1 } = await seedNotebook();
    await start([b1.id, g1.id]);
    await store().selectNote(g1.id);
    await store().deleteNoteById(b1.id);
    expect(store()).toMatchObject({ activeNoteId: g1.id, openNoteIds: [g1.id] });
    expect((await storedNotes()).map((note) => note.id)).not.toContain(b1.id);
  });
});

describe("search", () => {
  it("sends one query after the pause, keeps the shown results while searching, and sends nothing for blanks", async () => {
    await seedNotebook();
    await start();
    for (const text of ["b", "bu", "bud", "budg", "budget"]) {
      store().setSearchQuery(text);
      vi.advanceTimersByTime(119);
    }
    expect(backend.count("search_notes")).toBe(0);
    await runDebouncedSearch();
    expect(
      backend.sent.filter((entry) => entry.command === "search_notes").map((entry) => entry.args),
    ).toEqual([{ query: "budget" }]);
    expect(store()).toMatchObject({ searchState: "ready", searchSelectedIndex: 0 });
    expect(store().searchResults).toHaveLength(3);
    expect(store().searchResults[0].titleHighlighted).toContain("__penwick_open__");

    store().setSearchQuery("budget forecast");
    expect(store()).toMatchObject({ searchState: "searching" });
    expect(store().searchResults).toHaveLength(3);

    store().setSearchQuery("   ");
    vi.advanceTimersByTime(1000);
    expect(backend.count("search_notes")).toBe(1);
    expect(store()).toMatchObject({
      searchQuery: "   ",
      searchState: "idle",
      searchResults: [],
      searchSelectedIndex: -1,
    });
  });

  it("drops an answer that arrives after a newer search started, or after the search was cleared", async () => {
    const { g1, g2 } = await seedNotebook();
    await start();
    store().setSearchQuery("budget");
    const late = backend.holdNext("search_notes");
    vi.advanceTimersByTime(120);
    await late.arrived;

    store().setSearchQuery("garden");
    await runDebouncedSearch();
    late.release();
    await until(() => backend.count("search_notes") === 2);
    await new Promise((resolve) => realSetTimeout(resolve, 20));
    expect(store().searchQuery).toBe("garden");
    expect(
      store()
        .searchResults.map((result) => result.id)
        .sort(),
    ).toEqual([g1.id, g2.id].sort());

    const cleared = backend.holdNext("search_notes");
    store().setSearchQuery("compost");
    vi.advanceTimersByTime(120);
    await cleared.arrived;
    store().clearSearch();
    cleared.release();
    await new Promise((resolve) => realSetTimeout(resolve, 20));
    expect(store()).toMatchObject({ searchQuery: "", searchState: "idle", searchResults: [] });
  });

  it("walks the results, opens the highlighted one, and re-runs with open tabs first", async () => {
    await seedNotebook();
    await start();
    store().setSearchQuery("budget");
    await runDebouncedSearch();
    const order = store().searchResults.map((result) => result.id);

    store().moveSearchSelection(-1);
    expect(store().searchSelectedIndex).toBe(2);
    store().moveSearchSelection(1);
    expect(store().searchSelectedIndex).toBe(0);
    store().setSearchSelectedIndex(3);
    expect(store().searchSelectedIndex).toBe(0);
    store().setSearchSelectedIndex(1);
    expect(store().searchSelectedIndex).toBe(1);

    // With nothing highlighted, the first result opens.
    useWorkspaceStore.setState({ searchSelectedIndex: -1 });
    await store().selectHighlightedSearchResult();
    expect(store().activeNoteId).toBe(order[0]);

    await store().selectSearchResult(2);
    await until(() => store().searchState === "ready" && store().searchResults[1].id === order[2]);
    expect(store().openNoteIds).toEqual([order[0], order[2]]);
    // Both open notes come first, in the backend's order; the selection follows the active note.
    expect(store().searchResults.map((result) => result.id)).toEqual([order[0], order[2], order[1]]);
    expect(store().searchSelectedIndex).toBe(1);
  });
});

describe("undoing a collection's delete", () => {
  it("brings back exactly the notes it took, filed again, with the name the user gave the collection", async () => {
    const { b1, b2, b3, g1 } = await seedNotebook();
    await backend.run("delete_note", { noteId: g1.id }); // deleted before: stays deleted
    await start([b1.id]);
    await store().renameCollection("smart:budget", "Money");
    await store().deleteCollection("smart:budget");
    expect(useBusyStore.getState().result).toBe("Deleted Money and its 3 notes");
    expect(store().collections.map((collection) => collection.id)).not.toContain("smart:budget");

    await expect(undoLast()).resolves.toBe(true);
    expect(useBusyStore.getState()).toMatchObject({
      running: null,
      result: "Restored Money's 3 notes",
      undo: null,
    });
    const money = store().collections.find((collection) => collection.id === "smart:budget");
    expect(money).toMatchObject({ name: "Money", noteCount: 3 });
    const live = new Map((await storedNotes()).map((note) => [note.id, note.primaryCollectionId]));
    expect([b1, b2, b3].map((note) => live.get(note.id))).toEqual([
      "smart:budget",
      "smart:budget",
      "smart:budget",
    ]);
    expect(live.has(g1.id)).toBe(false);
    await expect(undoLast()).resolves.toBe(false); // once only
    expect(backend.count("restore_notes")).toBe(1);
  });
});

describe("Recently deleted", () => {
  it("lists deleted notes; restores one into the lists; deletes one forever; empties the rest", async () => {
    const { b1, b2, b3, g1, g2, lone } = await seedNotebook();
    await start();
    for (const note of [g1, lone, b1]) await store().deleteNoteById(note.id);
    const listed = () =>
      useDeletedNotesStore
        .getState()
        .notes.map((note) => note.id)
        .sort();
    await loadDeletedNotes();
    expect(listed()).toEqual([b1.id, lone.id, g1.id].sort());

    await expect(restoreDeletedNotes([lone.id], "Xylophone")).resolves.toBe(true);
    expect(useBusyStore.getState().result).toBe("Restored Xylophone");
    expect(store().notes.map((note) => note.id)).toContain(lone.id);
    expect(listed()).toEqual([b1.id, g1.id].sort());

    const budget = useDeletedNotesStore.getState().notes.find((note) => note.id === b1.id)!;
    await expect(purgeDeletedNote(budget)).resolves.toBe(true);
    expect(useBusyStore.getState().result).toBe("Deleted Budget review forever");
    expect(listed()).toEqual([g1.id]);

    await expect(emptyDeletedNotes()).resolves.toBe(true);
    expect(useBusyStore.getState().result).toBe("Deleted 1 note forever");
    expect(listed()).toEqual([]);
    expect(await backend.run("list_deleted_notes")).toEqual([]);
    expect((await storedNotes()).map((note) => note.id).sort()).toEqual(
      [b2.id, b3.id, g2.id, lone.id].sort(),
    );
  });

  it("reports a failure in the status line and keeps the list", async () => {
    const { g1 } = await seedNotebook();
    await start();
    await store().deleteNoteById(g1.id);
    await loadDeletedNotes();
    await backend.run("purge_notes", { noteIds: [g1.id] }); // gone behind the page's back
    await restoreDeletedNotes([g1.id], "Garden tomatoes");
    expect(store()).toMatchObject({
      saveState: "error",
      saveError: `Cannot restore note because it is not in Recently deleted: ${g1.id}`,
    });
    expect(useBusyStore.getState().result).toBeNull();
    expect(useDeletedNotesStore.getState().notes.map((note) => note.id)).toEqual([g1.id]);
  });
});

describe("renaming a collection and moving a note are long actions", () => {
  it.each([
    {
      what: "rename",
      command: "rename_collection",
      act: () => store().renameCollection("smart:budget", "Money"),
      running: "Renaming Budget…",
      result: "Renamed Budget to Money",
    },
    {
      what: "move",
      command: "move_note_to_collection",
      act: (noteId: string) => store().moveNoteToCollection(noteId, "smart:garden"),
      running: "Moving Budget review…",
      result: "Moved Budget review to Garden",
    },
  ])("a $what shows as busy after a moment, cannot start twice, then shows its result", async (c) => {
    const { b1 } = await seedNotebook();
    await start();
    const held = backend.holdNext(c.command);
    const first = c.act(b1.id);
    await held.arrived;
    vi.advanceTimersByTime(BUSY_DELAY_MS);
    expect(useBusyStore.getState()).toMatchObject({ running: c.running, shown: true });
    await c.act(b1.id); // refused: nothing is sent
    expect(backend.count(c.command)).toBe(1);
    held.release();
    await first;
    expect(useBusyStore.getState()).toMatchObject({ running: null, shown: false, result: c.result });
  });
});
