import { describe, expect, it } from "vitest";
import type { NoteRecord, NoteSummary } from "../src/records";
import { dragStarted, dropTarget } from "../src/views/tabDrag";
import {
  collectionLabel,
  formatNoteTime,
  statusLine,
  tabLabel,
  titleFieldValue,
  visibleTabIds,
} from "../src/views/viewText";
import { draftRecord, initialWorkspaceFields, type WorkspaceFields } from "../src/workspaceStore";

const noteSummary = (id: string, title: string): NoteSummary => ({
  id,
  title,
  excerpt: "",
  updatedAt: "2026-05-04T13:07:00Z",
  lastOpenedAt: null,
  status: "active",
  primaryCollectionId: "inbox",
  primaryCollectionName: "Inbox",
  primaryCollectionConfidence: null,
});

const stored: NoteRecord = {
  ...draftRecord("0190abcdef-note", "Stored", "body"),
  updatedAt: "2026-05-04T13:07:00Z",
  primaryCollectionId: "smart:budget",
  primaryCollectionName: "Budget",
};

const state = (fields: Partial<WorkspaceFields>): WorkspaceFields => ({
  ...initialWorkspaceFields,
  ...fields,
});
const time = formatNoteTime("2026-05-04T13:07:00Z")!;

describe("tab labels", () => {
  const notes = [noteSummary("0190abcdef-note", "  Budget  "), noteSummary("0190ffffff-none", " ")];
  const cases: [string, string, Partial<WorkspaceFields>, string][] = [
    ["a listed note", "0190abcdef-note", {}, "Budget"],
    ["a listed note without title", "0190ffffff-none", {}, "Note 0190ff"],
    ["the active draft", "draft:1", { activeNoteId: "draft:1", draftTitle: " Ideas " }, "Ideas"],
    ["the active draft without title", "draft:1", { activeNoteId: "draft:1", draftTitle: "  " }, "Untitled"],
    ["another draft", "draft:2", { activeNoteId: "draft:1", draftTitle: "Ideas" }, "Untitled"],
    ["the dirty active tab", "0190abcdef-note", { activeNoteId: "0190abcdef-note", dirty: true }, "Budget *"],
    [
      "a dirty state on another tab",
      "0190ffffff-none",
      { activeNoteId: "0190abcdef-note", dirty: true },
      "Note 0190ff",
    ],
  ];
  it.each(cases)("%s", (_name, id, fields, label) => {
    expect(tabLabel(id, state({ notes, ...fields }))).toBe(label);
  });

  it("shows the preview tab after the pinned ones", () => {
    expect(visibleTabIds({ openNoteIds: ["a", "b"], previewNoteId: "c" })).toEqual(["a", "b", "c"]);
    expect(visibleTabIds({ openNoteIds: ["a", "b"], previewNoteId: "b" })).toEqual(["a", "b"]);
  });
});

describe("title bar", () => {
  const draft = draftRecord("draft:1");
  const statusCases: [string, Partial<WorkspaceFields>, string, boolean][] = [
    ["no active note", { saveState: "error", saveError: "x" }, "Waiting for first save", false],
    [
      "saving",
      { activeNote: stored, activeNoteId: stored.id, saveState: "saving" },
      "Saving locally...",
      false,
    ],
    [
      "a failure",
      { activeNote: stored, activeNoteId: stored.id, saveState: "error", saveError: "Disk full" },
      "Disk full",
      true,
    ],
    [
      "a failure without text",
      { activeNote: stored, activeNoteId: stored.id, saveState: "error" },
      "Unable to save locally",
      true,
    ],
    [
      "a draft",
      { activeNote: draft, activeNoteId: draft.id, saveState: "saved" },
      "Waiting for first save",
      false,
    ],
    [
      "a saved note",
      { activeNote: stored, activeNoteId: stored.id, saveState: "saved" },
      `Saved ${time}`,
      false,
    ],
    ["an opened note", { activeNote: stored, activeNoteId: stored.id }, `Ready - ${time}`, false],
    [
      "a note without time",
      { activeNote: { ...stored, updatedAt: "" }, activeNoteId: stored.id },
      "Waiting for first save",
      false,
    ],
  ];
  it.each(statusCases)("status for %s", (_name, fields, text, failed) => {
    expect(statusLine(state(fields))).toEqual({ text, failed });
  });

  const collections = [
    { id: "inbox", name: "Inbox", collectionType: "system", ruleJson: null, noteCount: 1 },
    { id: "smart:ideas", name: " Ideas ", collectionType: "smart", ruleJson: null, noteCount: 1 },
  ];
  const labelCases: [string, Partial<WorkspaceFields>, string][] = [
    [
      "a stored note filed elsewhere than the selected collection",
      { activeCollectionId: "smart:ideas", activeNote: stored, activeNoteId: stored.id },
      "Budget",
    ],
    [
      "a draft under the selected collection",
      { activeCollectionId: "smart:ideas", activeNote: draft, activeNoteId: draft.id },
      "Ideas",
    ],
    ["the selected default collection", { activeCollectionId: "inbox" }, "General"],
    [
      "a draft under All Notes",
      { activeCollectionId: null, activeNote: draft, activeNoteId: draft.id },
      "All Notes",
    ],
    [
      "a draft under a vanished collection",
      { activeCollectionId: "smart:gone", activeNote: draft, activeNoteId: draft.id },
      "General",
    ],
    [
      "a stored note under All Notes",
      { activeCollectionId: null, activeNote: stored, activeNoteId: stored.id },
      "Budget",
    ],
    ["no active note", { activeCollectionId: null }, "All Notes"],
  ];
  it.each(labelCases)("collection label for %s", (_name, fields, label) => {
    expect(collectionLabel(state({ collections, ...fields }))).toBe(label);
  });

  it("formats store times and treats missing or unreadable ones as absent", () => {
    expect(time).toMatch(/\d/);
    expect(formatNoteTime("")).toBeNull();
    expect(formatNoteTime(null)).toBeNull();
    expect(formatNoteTime("yesterday")).toBeNull();
  });
});

describe("the title field", () => {
  // The stand-in title is the placeholder, so typing into a new note's title replaces it.
  it.each<[string, string, boolean, string]>([
    ["the stand-in title", "Untitled", false, ""],
    ["a real title", "Groceries", false, "Groceries"],
    ["a title that starts like the stand-in", "Untitled plan", false, "Untitled plan"],
    ["an emptied title", "", false, ""],
    ["the stand-in typed by the user", "Untitled", true, "Untitled"],
  ])("shows %s", (_name, title, typing, shown) => {
    expect(titleFieldValue(title, typing)).toBe(shown);
  });
});

describe("dragging tabs", () => {
  const cases: [number, number, boolean][] = [
    [5, 5, false],
    [-5, 0, false],
    [6, 0, true],
    [0, -6, true],
  ];
  it.each(cases)("a move of (%i, %i) starts a drag: %s", (dx, dy, started) => {
    expect(dragStarted(dx, dy)).toBe(started);
  });

  const tabs = [
    { id: "a", left: 0, right: 160 },
    { id: "b", left: 170, right: 330 },
    { id: "c", left: 400, right: 560 },
  ];
  const targets: [string, number, string | null][] = [
    ["left of the first tab", -20, "a:before"],
    ["right of the last tab", 600, "c:after"],
    ["over the left half of a tab", 200, "b:before"],
    ["over the right half of a tab", 300, "b:after"],
    ["in a gap nearer the next tab", 380, "c:before"],
    ["in a gap nearer the previous tab", 340, "b:after"],
  ];
  it.each(targets)("drops %s", (_name, x, expected) => {
    const target = dropTarget(x, tabs);
    expect(target && `${target.id}:${target.placement}`).toBe(expected);
  });

  it("has no target without other tabs", () => {
    expect(dropTarget(10, [])).toBeNull();
  });
});
