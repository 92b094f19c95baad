// The JSON records the backend exchanges with the page, with the keys it writes.

export interface CollectionLink {
  collectionId: string;
  collectionName: string;
  confidence: number | null;
  assignedBy: string;
  reasonText: string | null;
  isPrimary: boolean;
}

export interface NoteTag {
  id: string;
  name: string;
  confidence: number | null;
  assignedBy: string;
  reasonText: string | null;
}

export interface NoteRecord {
  id: string;
  title: string;
  content: string;
  contentPlain: string;
  createdAt: string;
  updatedAt: string;
  lastOpenedAt: string | null;
  status: string;
  language: string;
  primaryCollectionId: string | null;
  primaryCollectionName: string | null;
  primaryCollectionConfidence: number | null;
  aiSummary: string | null;
  autoTitleSource: string | null;
  autoTitleConfidence: number | null;
  collectionLinks: CollectionLink[];
  tags: NoteTag[];
  /** For a note that keeps the other side of a conflict: the note it was split from. */
  conflictOf?: ConflictOrigin;
}

export interface ConflictOrigin {
  id: string;
  title: string;
  /** False once the original is in Recently deleted. */
  live: boolean;
}

export interface NoteSummary {
  id: string;
  title: string;
  excerpt: string;
  updatedAt: string;
  lastOpenedAt: string | null;
  status: string;
  primaryCollectionId: string | null;
  primaryCollectionName: string | null;
  primaryCollectionConfidence: number | null;
}

export interface CollectionSummary {
  id: string;
  name: string;
  collectionType: string;
  ruleJson: string | null;
  noteCount: number;
}

export interface SearchResult {
  id: string;
  titleHighlighted: string;
  snippetHighlighted: string;
  updatedAt: string;
  primaryCollectionName: string | null;
}

export interface CreateNoteInput {
  title: string;
  content: string;
  language: string;
}

export interface SaveNoteInput extends CreateNoteInput {
  id: string;
  /** The fingerprint of the stored text the edit began from (see contentFingerprint). */
  baseContentHash?: number;
}

/** What a save answers: the note as stored, and the note that kept a text changed elsewhere meanwhile. */
export interface SavedNoteRecord extends NoteRecord {
  conflictCopy?: { id: string; title: string };
}

/** What an import of files did: `import_dropped_files`. */
export interface ImportSummary {
  /** New notes. */
  imported: number;
  /** Stored notes replaced by their files. */
  updated: number;
  /** Files of notes that are stored already, left alone. */
  alreadyStored: number;
  /** Files refused, each with its reason. */
  skipped: { path: string; reason: string }[];
  /** Files of other types found in dropped folders. */
  passedOver: number;
}

/** Where an export went: `export_notes`. */
export interface ExportSummary {
  folder: string;
  notes: number;
  folders: number;
}

/** The id of the default collection, shown to the user as "General". */
export const INBOX_ID = "inbox";

/** The application version the page shows. */
export const APP_VERSION = "0.29.0";
