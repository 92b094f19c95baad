// A draft's syntax mode, chosen before there is anything to store, is kept and stored with the
// draft's first save. Against the real backend (penwick-cli).

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setInvoke } from "../src/api";
import { currentSave, resetAutosave } from "../src/autosave";
import type { NoteRecord } from "../src/records";
import { resetSearch } from "../src/search";
import { isDraftId, resetOpenTabsWriter } from "../src/tabs";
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

it("keeps a draft's syntax mode through autosaves that store nothing and stores it with the first save", async () => {
  await store().bootstrap();
  const draftId = store().activeNoteId!;
  store().setDraftLanguage("Python");
  await runAutosave();
  expect(backend.count("create_note")).toBe(0);
  expect(store()).toMatchObject({
    activeNoteId: draftId,
    draftLanguage: "Python",
    saveState: expect.not.stringMatching("error"),
  });

  // Another tab and back: the draft is still the same draft with its mode.
  await store().createNote();
  await store().selectNote(draftId);
  expect(store().draftLanguage).toBe("Python");

  store().setDraftContent("print('hello')");
  await runAutosave();
  const created = backend.sent.filter((entry) => entry.command === "create_note");
  expect(created).toHaveLength(1);
  expect((created[0].args.input as { language: string }).language).toBe("Python");
  const noteId = store().activeNoteId!;
  expect(isDraftId(noteId)).toBe(false);
  expect((await backend.run<NoteRecord>("get_note", { noteId })).language).toBe("Python");
});
