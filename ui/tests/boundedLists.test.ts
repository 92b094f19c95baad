// The page reads only what it shows: the sidebar's lists, the collections and the open notes'
// summaries, at start and after every change. Against the real backend (penwick-cli).

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../src/api";
import { currentSave, resetAutosave } from "../src/autosave";
import type { NoteRecord, NoteSummary } from "../src/records";
import { resetSearch } from "../src/search";
import { SIDEBAR_LIST_LIMIT } from "../src/sidebarLists";
import { OPEN_TABS_KEY, resetOpenTabsWriter } from "../src/tabs";
import { tabLabel } from "../src/views/viewText";
import { resetWorkspaceStore, useWorkspaceStore } from "../src/workspaceStore";
import { CliBackend } from "./support/cliBackend";
import { installMemoryStorage, type MemoryStorage } from "./support/memoryStorage";

let backend: CliBackend;
let storage: MemoryStorage;
const store = () => useWorkspaceStore.getState();
const ids = (notes: readonly { id: string }[]) => notes.map((note) => note.id);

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
  for (let save = currentSave(); save; save = currentSave()) await save;
  resetAutosave();
  resetSearch();
  vi.useRealTimers();
  await backend.close();
});

/** 20 notes the organization files under "Budget", 20 under "Garden", 3 left in the default one. */
async function seedNotebook(): Promise<void> {
  const seed = (content: string) =>
    backend.run<NoteRecord>("create_note", { input: { title: "", content, language: "" } });
  for (let i = 0; i < 20; i += 1) {
    await seed(`# Budget ${i}\nbudget forecast ${i}`);
    await seed(`# Garden ${i}\ngarden compost ${i}`);
  }
  for (const word of ["Xylophone", "Quartz", "Zephyr"]) await seed(`# ${word}\n${word.toLowerCase()} alone`);
}

const everyNote = () => backend.run<NoteSummary[]>("list_notes");

/** The sidebar's lists must be the heads of the full list: same notes, same order, same counts. */
async function expectSidebarAsTheFullListGivesIt(): Promise<void> {
  const all = await everyNote();
  const { sidebar, collections } = store();
  expect(sidebar.liveCount).toBe(all.length);
  expect(ids(sidebar.allNotes)).toEqual(ids(all.slice(0, SIDEBAR_LIST_LIMIT)));
  const listed = new Map(sidebar.collections.map((list) => [list.collectionId, list]));
  for (const collection of collections) {
    const held = all.filter((note) => note.primaryCollectionId === collection.id);
    expect(listed.get(collection.id)?.noteCount ?? 0, collection.id).toBe(held.length);
    expect(ids(listed.get(collection.id)?.notes ?? []), collection.id).toEqual(
      ids(held.slice(0, SIDEBAR_LIST_LIMIT)),
    );
  }
}

/** What the page sent since `from`: never the whole list, and summaries only of open notes. */
function expectOnlyBoundedReads(from: number): void {
  const sent = backend.sent.slice(from);
  expect(sent.map((entry) => entry.command)).not.toContain("list_notes");
  const open = new Set([...store().openNoteIds, store().previewNoteId]);
  for (const entry of sent.filter((candidate) => candidate.command === "get_note_summaries")) {
    for (const id of entry.args.noteIds as string[]) expect(open.has(id), id).toBe(true);
  }
}

describe("bounded lists", () => {
  it("starts on the sidebar's lists and the restored tabs' summaries, never the whole notebook", async () => {
    await seedNotebook();
    const all = await everyNote();
    const oldest = all[all.length - 1];
    storage.setItem(OPEN_TABS_KEY, JSON.stringify({ noteIds: [oldest.id, "0000-deleted-long-ago"] }));
    await store().bootstrap();
    expect(store().loadState).toBe("ready");

    expect(backend.sent.map((entry) => entry.command)).not.toContain("list_notes");
    const asked = backend.sent.filter((entry) => entry.command === "get_note_summaries");
    expect(asked.map((entry) => entry.args.noteIds)).toEqual([[oldest.id, "0000-deleted-long-ago"]]);
    await expectSidebarAsTheFullListGivesIt();
    // The restored tab is in no sidebar list, yet it is named.
    expect(store().openNoteIds.slice(1)).toEqual([oldest.id]);
    expect(tabLabel(oldest.id, store())).toBe(oldest.title);
    const lists = store().sidebar.collections.length + 1;
    expect(store().notes.length).toBeLessThanOrEqual(lists * SIDEBAR_LIST_LIMIT + 1);
    expect(store().notes.length).toBeLessThan(all.length);
  });

  it("after a save, a move, a rename and a delete reads again only what is shown and open", async () => {
    await seedNotebook();
    const all = await everyNote();
    const budget = all.find((note) => note.primaryCollectionId === "smart:budget")!;
    const outOfLists = all.filter((note) => note.primaryCollectionId === "smart:garden").slice(-1)[0];
    storage.setItem(OPEN_TABS_KEY, JSON.stringify({ noteIds: [outOfLists.id] }));
    await store().bootstrap();
    await store().selectNote(budget.id);

    const steps: [string, () => Promise<unknown>][] = [
      [
        "save",
        async () => {
          store().setDraftContent("# Budget renewed\nbudget forecast again");
          return store().flushActiveNote();
        },
      ],
      ["move", () => store().moveNoteToCollection(outOfLists.id, "inbox")],
      ["rename", () => store().renameNote(outOfLists.id, "Compost, moved")],
      ["delete", () => store().deleteNoteById(all[5].id)],
    ];
    for (const [name, step] of steps) {
      const from = backend.sent.length;
      await step();
      expect(store().saveState, name).not.toBe("error");
      expectOnlyBoundedReads(from);
      expect(backend.sent.slice(from).filter((entry) => entry.command === "list_sidebar").length, name).toBe(
        1,
      );
      await expectSidebarAsTheFullListGivesIt();
    }
    // The tab of the note that is in no list follows its rename.
    expect(tabLabel(outOfLists.id, store())).toBe("Compost, moved");
  });
});
