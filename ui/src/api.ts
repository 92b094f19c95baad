// One asynchronous operation per backend command. Each resolves with the command's JSON result or
// rejects with the backend's error text.

import { invoke as shellInvoke } from "./bridge";
import type {
  CollectionSummary,
  CreateNoteInput,
  ExportSummary,
  ImportSummary,
  NoteRecord,
  NoteSummary,
  SaveNoteInput,
  SavedNoteRecord,
  SearchResult,
} from "./records";
import type { NoteWindow, SidebarLists } from "./sidebarLists";
import type { DeletedNote } from "./deletedNotes";
import type { NotesFolderState } from "./transfer";

/** Sends one command with its named arguments; the shape of `invoke` in the bridge. */
export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

let currentInvoke: Invoke = shellInvoke;

/** Replaces the transport under every operation (tests drive the real backend's CLI this way). */
export function setInvoke(invoke: Invoke): void {
  currentInvoke = invoke;
}

const call = <T>(command: string, args?: Record<string, unknown>): Promise<T> =>
  currentInvoke<T>(command, args);

export const api = {
  listNotes: () => call<NoteSummary[]>("list_notes"),
  listCollections: () => call<CollectionSummary[]>("list_collections"),
  /** The sidebar's bounded lists: the newest notes of all and of each listed collection. */
  listSidebar: () => call<SidebarLists>("list_sidebar"),
  /** One window of a collection's notes (or of all notes with null), newest first. */
  listNotesPage: (collectionId: string | null, offset: number, limit: number) =>
    call<NoteWindow>("list_notes_page", { collectionId, offset, limit }),
  /** The summaries of the live notes among the ids, in their order; records no opening. */
  getNoteSummaries: (noteIds: string[]) => call<NoteSummary[]>("get_note_summaries", { noteIds }),
  searchNotes: (query: string) => call<SearchResult[]>("search_notes", { query }),
  getNote: (noteId: string) => call<NoteRecord>("get_note", { noteId }),
  createNote: (input: CreateNoteInput) => call<NoteRecord>("create_note", { input }),
  saveNote: (input: SaveNoteInput) => call<SavedNoteRecord>("save_note", { input }),
  moveNoteToCollection: (noteId: string, collectionId: string) =>
    call<NoteRecord>("move_note_to_collection", { noteId, collectionId }),
  renameCollection: (collectionId: string, name: string) =>
    call<null>("rename_collection", { collectionId, name }),
  /** Gives the ids of the notes deleted with the collection, for an Undo. */
  deleteCollection: (collectionId: string) =>
    call<{ deletedNoteIds: string[] }>("delete_collection", { collectionId }),
  /** The deleted notes, most recently deleted first. */
  listDeletedNotes: () => call<DeletedNote[]>("list_deleted_notes"),
  /** Brings deleted notes back; the backend files them again. */
  restoreNotes: (noteIds: string[]) => call<null>("restore_notes", { noteIds }),
  /** Removes deleted notes for good. */
  purgeNotes: (noteIds: string[]) => call<null>("purge_notes", { noteIds }),
  /** Removes every deleted note for good. */
  purgeDeletedNotes: () => call<{ purgedCount: number }>("purge_deleted_notes"),
  deleteNote: (noteId: string) => call<null>("delete_note", { noteId }),
  backupNotesForUpdate: (version: string) => call<string>("backup_notes_for_update", { version }),
  /** Imports the files of the last drop onto the window; the shell knows which they are. */
  importDroppedFiles: () => call<ImportSummary>("import_dropped_files"),
  /** Asks for a folder with the system's folder chooser and exports there; null when cancelled. */
  exportNotes: () => call<ExportSummary | null>("export_notes"),
  /** The notes folder: where it is (null while off), what it has to say, how often notes changed. */
  notesFolderState: () => call<NotesFolderState>("notes_folder_state"),
  /** Asks for a folder with the system's folder chooser and keeps the notes there; null when cancelled. */
  chooseNotesFolder: () => call<NotesFolderState | null>("choose_notes_folder"),
  turnOffNotesFolder: () => call<NotesFolderState>("turn_off_notes_folder"),
  finishQuit: () => call<null>("finish_quit"),
  cancelQuit: () => call<null>("cancel_quit"),
};
