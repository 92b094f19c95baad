import { describe, expect, it } from "vitest";
import { anchorSearchSelection, collectionDisplayName, errorText, openTabsFirst } from "../src/helpers";
import { requestNewNote, resetNewNoteGuard } from "../src/newNoteRequests";
import { summaryFromRecord, upsertSummary } from "../src/noteList";
import type { NoteRecord, NoteSummary } from "../src/records";

describe("collection display names", () => {
  const cases: [string | null, string | null, string][] = [
    ["inbox", "Inbox", "General"],
    ["inbox", "Renamed", "General"],
    ["smart:x", "  INBOX ", "General"],
    ["smart:x", "inbox", "General"],
    ["smart:budget", "  Budget  ", "Budget"],
    ["smart:x", "   ", "Fallback"],
    [null, null, "Fallback"],
  ];
  it.each(cases)("%j named %j shows %j", (id, name, shown) => {
    expect(collectionDisplayName(id, name, "Fallback")).toBe(shown);
  });
});

describe("error texts", () => {
  const cases: [unknown, string][] = [
    ["Note not found: x", "Note not found: x"],
    [new Error("disk full"), "disk full"],
    [{ message: "from an object" }, "from an object"],
    [{ message: 42 }, "Unknown error"],
    [null, "Unknown error"],
    [undefined, "Unknown error"],
  ];
  it.each(cases)("%j reads as %j", (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe("search selection and order", () => {
  const results = [{ id: "a" }, { id: "b" }, { id: "c" }];
  const cases: [string, { id: string }[], string | null, number, number][] = [
    ["no results", [], "a", 2, -1],
    ["the id among the results", results, "c", 0, 2],
    ["an unknown id keeps a valid index", results, "zz", 1, 1],
    ["no id keeps a valid index", results, null, 2, 2],
    ["an index out of range", results, null, 3, 0],
    ["no selection", results, null, -1, 0],
  ];
  it.each(cases)("anchors with %s", (_name, list, id, index, expected) => {
    expect(anchorSearchSelection(list, id, index)).toBe(expected);
  });

  it("puts open notes first, keeping the backend's order within each group", () => {
    const list = ["a", "b", "c", "d", "e"].map((id) => ({ id }));
    expect(openTabsFirst(list, ["d", "b", "x"]).map((r) => r.id)).toEqual(["b", "d", "a", "c", "e"]);
  });
});

describe("note list upsert", () => {
  const summary = (id: string, updatedAt: string): NoteSummary => ({
    id,
    title: id,
    excerpt: "",
    updatedAt,
    lastOpenedAt: null,
    status: "active",
    primaryCollectionId: "inbox",
    primaryCollectionName: "Inbox",
    primaryCollectionConfidence: null,
  });
  const record = (id: string, updatedAt: string, contentPlain = ""): NoteRecord => ({
    ...summary(id, updatedAt),
    content: contentPlain,
    contentPlain,
    createdAt: updatedAt,
    language: "Plain Text",
    aiSummary: null,
    autoTitleSource: null,
    autoTitleConfidence: null,
    collectionLinks: [],
    tags: [],
  });

  it("replaces the fetched note's entry and keeps the list newest first", () => {
    const notes = [summary("a", "2026-03-03T10:00:00Z"), summary("b", "2026-03-02T10:00:00Z")];
    const upserted = upsertSummary(notes, record("b", "2026-03-04T09:00:00Z"));
    expect(upserted.map((n) => `${n.id}@${n.updatedAt}`)).toEqual([
      "b@2026-03-04T09:00:00Z",
      "a@2026-03-03T10:00:00Z",
    ]);
    const added = upsertSummary(notes, record("c", "2026-03-02T12:00:00Z"));
    expect(added.map((n) => n.id)).toEqual(["a", "c", "b"]);
  });

  // After an import every note shares one time; opening a note must not move its row.
  const TIE = "2026-03-01T08:00:00Z";
  it.each([
    { what: "an opened note keeps its place among its ties", id: "c", at: TIE, order: "a b c d" },
    { what: "the first of the ties stays first", id: "a", at: TIE, order: "a b c d" },
    { what: "a note new to the list goes ahead of its ties", id: "n", at: TIE, order: "n a b c d" },
    {
      what: "a saved note moves ahead by its new time",
      id: "c",
      at: "2026-03-02T08:00:00Z",
      order: "c a b d",
    },
  ])("$what", ({ id, at, order }) => {
    const notes = ["a", "b", "c", "d"].map((key) => summary(key, TIE));
    const upserted = upsertSummary(notes, { ...record(id, at), lastOpenedAt: "2026-03-05T10:00:00Z" });
    expect(upserted.map((n) => n.id).join(" ")).toBe(order);
    expect(upserted.find((n) => n.id === id)?.lastOpenedAt).toBe("2026-03-05T10:00:00Z");
  });

  it("builds the excerpt from the plain text: one space per white-space run, trimmed, 160 characters", () => {
    const text = "  line one\n\n\tline   two " + "é".repeat(200);
    const excerpt = summaryFromRecord(record("x", "", text)).excerpt;
    expect(excerpt.startsWith("line one line two é")).toBe(true);
    expect(Array.from(excerpt)).toHaveLength(160);
  });
});

describe("new-note requests", () => {
  it("accept one request per 200 ms, so a key press and its menu echo open one draft", () => {
    resetNewNoteGuard();
    let created = 0;
    const create = () => (created += 1);
    const accepted = [1000, 1150, 1199, 1200, 1399, 5000].map((now) => requestNewNote(create, now));
    expect(accepted).toEqual([true, false, false, true, false, true]);
    expect(created).toBe(3);
  });
});
