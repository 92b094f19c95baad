// Keeping the page's copy of the note list in step with a note it has just fetched.

import type { NoteRecord, NoteSummary } from "./records";

const EXCERPT_LENGTH = 160;

/** The list entry for a fetched note, as the backend would have listed it. */
export function summaryFromRecord(record: NoteRecord): NoteSummary {
  return {
    id: record.id,
    title: record.title,
    excerpt: Array.from(record.contentPlain.replace(/\s+/gu, " ").trim()).slice(0, EXCERPT_LENGTH).join(""),
    updatedAt: record.updatedAt,
    lastOpenedAt: record.lastOpenedAt,
    status: record.status,
    primaryCollectionId: record.primaryCollectionId,
    primaryCollectionName: record.primaryCollectionName,
    primaryCollectionConfidence: record.primaryCollectionConfidence,
  };
}

function timeValue(timestamp: string): number {
  const value = Date.parse(timestamp);
  return Number.isNaN(value) ? Number.NEGATIVE_INFINITY : value;
}

/**
 * Replaces the entry of the fetched note (or adds it) and sorts the list newest first by
 * `updatedAt`. Entries with the same time keep their order: a note already listed stays where it
 * was among them (opening it touches only its `lastOpenedAt`, and a row must not slide away between
 * the two clicks of a double click); a note new to the list goes ahead of them.
 */
export function upsertSummary(notes: readonly NoteSummary[], record: NoteRecord): NoteSummary[] {
  const summary = summaryFromRecord(record);
  const at = notes.findIndex((note) => note.id === record.id);
  const next = at < 0 ? [summary, ...notes] : notes.map((note, index) => (index === at ? summary : note));
  return next
    .map((note, index) => ({ note, index, time: timeValue(note.updatedAt) }))
    .sort((a, b) => (a.time === b.time ? a.index - b.index : b.time - a.time))
    .map((entry) => entry.note);
}
