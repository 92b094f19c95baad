import { describe, expect, it } from "vitest";
import { metadataView, percentage, primaryLink } from "../src/metadata";
import type { CollectionLink, NoteRecord } from "../src/records";

const link = (collectionId: string, collectionName: string, confidence: number | null, isPrimary: boolean) =>
  ({
    collectionId,
    collectionName,
    confidence,
    isPrimary,
    assignedBy: "heuristic",
    reasonText: `reason ${collectionId}`,
  }) satisfies CollectionLink;

function note(change: Partial<NoteRecord>): NoteRecord {
  return {
    id: "n1",
    title: "Budget",
    content: "# Budget",
    contentPlain: "Budget",
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    status: "active",
    language: "Markdown",
    primaryCollectionId: "smart:budget",
    primaryCollectionName: "Budget",
    primaryCollectionConfidence: 0.9,
    aiSummary: null,
    autoTitleSource: null,
    autoTitleConfidence: null,
    collectionLinks: [],
    tags: [],
    ...change,
  };
}

describe("percentages", () => {
  it.each<[number | null | undefined, string]>([
    [0.964, "96%"],
    [0.965, "97%"],
    [1, "100%"],
    [0, "0%"],
    [0.005, "1%"],
    [null, "N/A"],
    [undefined, "N/A"],
    [Number.NaN, "N/A"],
  ])("%s shows as %s", (value, expected) => {
    expect(percentage(value)).toBe(expected);
  });
});

describe("the primary link", () => {
  it.each<[string, CollectionLink[], string | null]>([
    ["the one marked primary", [link("a", "A", 0.7, false), link("b", "B", 0.8, true)], "b"],
    ["else the first", [link("a", "A", 0.7, false), link("b", "B", 0.8, false)], "a"],
    ["else none", [], null],
  ])("%s", (_name, links, expected) => {
    expect(primaryLink(links)?.collectionId ?? null).toBe(expected);
  });
});

describe("what the metadata panel shows", () => {
  it("has no heading without a note, and the fixed draft texts for a draft", () => {
    expect(metadataView(null, false)).toEqual({ kind: "empty" });
    expect(metadataView(note({}), true)).toEqual({ kind: "draft" });
  });

  it("explains a filed note with the engine's own confidences and reasons", () => {
    const view = metadataView(
      note({
        autoTitleSource: "heuristic:first_heading",
        autoTitleConfidence: 0.94,
        collectionLinks: [
          link("smart:plans", "Plans", 0.61, false),
          link("smart:budget", "Budget", 0.964, true),
        ],
        tags: [
          {
            id: "budget",
            name: "Budget",
            confidence: 0.92,
            assignedBy: "heuristic",
            reasonText: "Repeated words.",
          },
          { id: "march", name: "March", confidence: null, assignedBy: "heuristic", reasonText: null },
        ],
      }),
      false,
    );
    expect(view).toEqual({
      kind: "note",
      collection: "Budget",
      collectionConfidence: "96%",
      collectionReason: "reason smart:budget",
      tags: [
        { key: "budget", label: "Budget", confidence: "92%" },
        { key: "march", label: "March", confidence: "N/A" },
      ],
      tagReason: "Repeated words.",
      titleSignal: "Auto-title from first heading",
      titleConfidence: "94%",
      titleExplanation: "Uses the first markdown heading when the note still has an untitled placeholder.",
      alsoFits: [{ key: "smart:plans", label: "Plans", confidence: "61%" }],
      alsoFitsReason: "reason smart:plans",
      conflictOf: null,
    });
    const origin = { id: "n0", title: "Plan", live: false };
    expect(metadataView(note({ conflictOf: origin }), false)).toMatchObject({ conflictOf: origin });
  });

  it("falls back to the note's own fields and the fixed texts when links, tags and a title source are missing", () => {
    const view = metadataView(
      note({
        primaryCollectionId: "inbox",
        primaryCollectionName: "Inbox",
        primaryCollectionConfidence: null,
      }),
      false,
    );
    expect(view).toMatchObject({
      collection: "General",
      collectionConfidence: "N/A",
      collectionReason: "Low-confidence notes remain in General until the heuristics find a stronger signal.",
      tags: [],
      tagReason: null,
      titleSignal: "Manual title or Untitled fallback",
      titleConfidence: null,
      alsoFits: [],
    });
    const firstLine = metadataView(
      note({
        autoTitleSource: "heuristic:first_line",
        autoTitleConfidence: null,
        primaryCollectionName: "  ",
      }),
      false,
    );
    expect(firstLine).toMatchObject({
      collection: "General",
      titleSignal: "Auto-title from first meaningful line",
      titleConfidence: "N/A",
    });
  });
});
