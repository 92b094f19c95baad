// A save over a note that the notes folder or another program changed since the editor read it
// keeps both texts. Against the real backend (penwick-cli).

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setInvoke } from "../src/api";
import { currentSave, resetAutosave } from "../src/autosave";
import { useBusyStore } from "../src/busy";
import type { NoteRecord, NoteSummary } from "../src/records";
import { resetSearch } from "../src/search";
import { resetOpenTabsWriter } from "../src/tabs";
import { resetWorkspaceStore, useWorkspaceStore } from "../src/workspaceStore";
import { CliBackend } from "./support/cliBackend";
import { installMemoryStorage } from "./support/memoryStorage";

let backend: CliBackend;
const store = () => useWorkspaceStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  resetWorkspaceStore();
  resetAutosave();
  resetOpenTabsWriter();
  resetSearch();
  installMemoryStorage();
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

async function runAutosave(): Promise<void> {
  vi.advanceTimersByTime(800);
  for (let save = currentSave(); save; save = currentSave()) await save;
}

const contents = async () =>
  (await backend.invoke<NoteSummary[]>("list_notes")).map((note) => `${note.title}|${note.excerpt}`).sort();

it("keeps the text written elsewhere as a conflict copy when the editor saves over it, once", async () => {
  await store().bootstrap();
  store().setDraftContent("Plan\nbase");
  await runAutosave();
  const id = store().activeNoteId!;

  // The notes folder takes an edit made in the file while the editor still shows the old text.
  await backend.invoke("save_note", { input: { id, title: "", content: "Plan\ntheirs", language: "" } });
  store().setDraftContent("Plan\nmine");
  await runAutosave();

  expect(store().saveState).not.toBe("error");
  const kept = await contents();
  expect(kept).toHaveLength(2);
  expect(kept).toContain("Plan|Plan mine");
  expect(
    kept.find((entry) => /^Plan \(conflict \d{4}-\d{2}-\d{2}\)\|Plan theirs$/.test(entry)),
  ).toBeDefined();
  expect(useBusyStore.getState().result).toMatch(/^Plan had changed elsewhere .* kept as "Plan \(conflict /);
  // The copy leads back to the note it was split from.
  const copy = (await backend.invoke<NoteSummary[]>("list_notes")).find((note) => note.id !== id)!;
  expect((await backend.invoke<NoteRecord>("get_note", { noteId: copy.id })).conflictOf).toEqual({
    id,
    title: "Plan",
    live: true,
  });

  // The next save began from what the editor stored: nothing more is kept.
  store().setDraftContent("Plan\nmine, and more");
  await runAutosave();
  expect(await contents()).toHaveLength(2);
});

it("shows a note changed elsewhere when the editor holds no edit of its own, and leaves an edit alone", async () => {
  await store().bootstrap();
  store().setDraftContent("Plan\nbase");
  await runAutosave();
  const id = store().activeNoteId!;
  const session = store().editorSessionKey;

  await backend.invoke("save_note", { input: { id, title: "", content: "Plan\ntheirs", language: "" } });
  await store().refreshActiveNote();
  expect(store()).toMatchObject({ activeNoteId: id, draftContent: "Plan\ntheirs", dirty: false });
  expect(store().editorSessionKey).toBeGreaterThan(session);

  store().setDraftContent("Plan\nmine");
  await backend.invoke("save_note", {
    input: { id, title: "", content: "Plan\ntheirs again", language: "" },
  });
  await store().refreshActiveNote();
  expect(store()).toMatchObject({ draftContent: "Plan\nmine", dirty: true });
});

it("closes a note deleted elsewhere when the editor holds no edit of its own", async () => {
  await store().bootstrap();
  store().setDraftContent("Plan\nbase");
  await runAutosave();
  const id = store().activeNoteId!;

  await backend.invoke("delete_note", { noteId: id });
  await store().refreshActiveNote();
  expect(store().activeNoteId).not.toBe(id);
  expect(store().openNoteIds).not.toContain(id);
  expect(useBusyStore.getState().result).toBe("Plan was deleted elsewhere; it is in Recently deleted");
});

it.each([
  ["deleted", false, /^Plan had been deleted elsewhere; your edit brought it back$/],
  ["removed for good", true, /^The note had been removed elsewhere; your text is kept as a new note$/],
])("keeps an edit to a note %s elsewhere meanwhile", async (_case, purged, message) => {
  await store().bootstrap();
  store().setDraftContent("Plan\nbase");
  await runAutosave();
  const id = store().activeNoteId!;

  await backend.invoke("delete_note", { noteId: id });
  if (purged) await backend.invoke("purge_notes", { noteIds: [id] });
  store().setDraftContent("Plan\nmine");
  await runAutosave();

  expect(store().saveState).not.toBe("error");
  expect(store().dirty).toBe(false);
  expect(await contents()).toEqual(["Plan|Plan mine"]);
  const kept = (await backend.invoke<NoteSummary[]>("list_notes"))[0];
  expect(store().activeNoteId).toBe(kept.id);
  expect(kept.id === id).toBe(!purged);
  expect(store().openNoteIds).toEqual([kept.id]);
  expect(useBusyStore.getState().result).toMatch(message);
});
