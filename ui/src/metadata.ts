// What the metadata panel says about a note: how the organization engine filed, tagged and titled
// it, with the engine's own reason texts. Pure; the panel only draws the result.

import { collectionDisplayName } from "./helpers";
import type { CollectionLink, ConflictOrigin, NoteRecord } from "./records";

/** A confidence as a whole percentage ("87%"), or "N/A" when there is none. */
export function percentage(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "N/A";
  return `${Math.round(value * 100)}%`;
}

/** The link the note is filed under: the one marked primary, else the first, else none. */
export function primaryLink(links: readonly CollectionLink[]): CollectionLink | null {
  return links.find((link) => link.isPrimary) ?? links[0] ?? null;
}

export interface Chip {
  key: string;
  label: string;
  confidence: string;
}

export type MetadataView =
  | { kind: "empty" }
  | { kind: "draft" }
  | {
      kind: "note";
      collection: string;
      collectionConfidence: string;
      collectionReason: string | null;
      tags: Chip[];
      tagReason: string | null;
      titleSignal: string;
      titleConfidence: string | null;
      titleExplanation: string;
      alsoFits: Chip[];
      alsoFitsReason: string | null;
      /** The note this one was split from when both sides of a sync changed it. */
      conflictOf: ConflictOrigin | null;
    };

export const NO_PRIMARY_LINK_REASON =
  "Low-confidence notes remain in General until the heuristics find a stronger signal.";

const TITLE_SIGNALS: Record<string, { badge: string; explanation: string }> = {
  "heuristic:first_heading": {
    badge: "Auto-title from first heading",
    explanation: "Uses the first markdown heading when the note still has an untitled placeholder.",
  },
  "heuristic:first_line": {
    badge: "Auto-title from first meaningful line",
    explanation: "Uses the first non-empty line when no heading is available and the title is still generic.",
  },
};
const MANUAL_TITLE = {
  badge: "Manual title or Untitled fallback",
  explanation:
    "Manual titles stay untouched. If the note has no strong content signal yet, it remains Untitled.",
};

/** The panel's content for the active note (null for none), taken from its last stored version. */
export function metadataView(note: NoteRecord | null, isDraft: boolean): MetadataView {
  if (note === null) return { kind: "empty" };
  if (isDraft) return { kind: "draft" };
  const primary = primaryLink(note.collectionLinks);
  const alternates = note.collectionLinks.filter((link) => !link.isPrimary);
  const signal = (note.autoTitleSource && TITLE_SIGNALS[note.autoTitleSource]) || MANUAL_TITLE;
  return {
    kind: "note",
    collection: collectionDisplayName(
      note.primaryCollectionId,
      primary ? primary.collectionName : note.primaryCollectionName,
      "General",
    ),
    collectionConfidence: percentage(primary ? primary.confidence : note.primaryCollectionConfidence),
    collectionReason: primary ? primary.reasonText : NO_PRIMARY_LINK_REASON,
    tags: note.tags.map((tag) => ({ key: tag.id, label: tag.name, confidence: percentage(tag.confidence) })),
    tagReason: note.tags[0]?.reasonText || null,
    titleSignal: signal.badge,
    titleConfidence: note.autoTitleSource ? percentage(note.autoTitleConfidence) : null,
    titleExplanation: signal.explanation,
    alsoFits: alternates.map((link) => ({
      key: link.collectionId,
      label: collectionDisplayName(link.collectionId, link.collectionName, link.collectionId),
      confidence: percentage(link.confidence),
    })),
    alsoFitsReason: alternates[0]?.reasonText || null,
    conflictOf: note.conflictOf ?? null,
  };
}
