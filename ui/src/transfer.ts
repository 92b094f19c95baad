// Notes in and out as files. Files and folders dropped onto the window are imported: the shell
// keeps the paths of the drop (the page only learns that files were dropped) and imports them when
// the page asks. "Export notes…" asks the shell to let the user choose a folder and to write every
// note there. Each result is shown for a while in the title bar's status line, and an import
// reloads the lists. The lists are also read again when the window gets the focus back, so notes
// imported by another program show up. "Notes folder…" lets the user choose a folder the shell then
// keeps in step with the notes, both ways; while it is on, the page asks the shell every few seconds
// what happened there, shows refused files in the status line and reads the lists again when notes
// changed.

import { create } from "zustand";
import { api } from "./api";
import { isInShell } from "./bridge";
import { errorText } from "./helpers";
import type { ExportSummary, ImportSummary } from "./records";
import { useWorkspaceStore } from "./workspaceStore";

/** How long a result stays in the status line. */
export const NOTICE_MS = 12000;
/** How long after the last drag movement over the window the drop hint stays. */
export const DROP_HINT_MS = 300;

export const IMPORTING_TEXT = "Importing files…";
export const EXPORTING_TEXT = "Exporting notes…";

export interface TransferNotice {
  text: string;
  failed: boolean;
  /** Every refused file with its reason, one a line, for the status line's tooltip. */
  detail: string | null;
}

/** How often the page asks about the notes folder while it is on. */
export const NOTES_FOLDER_POLL_MS = 3000;

/** The notes folder as the shell reports it. */
export interface NotesFolderState {
  folder: string | null;
  /** Texts for the status line, each given once. */
  notices: string[];
  /** Rises each time changes in the folder reached the notes. */
  noteChanges: number;
}

export interface TransferState {
  busy: "import" | "export" | "notesFolder" | null;
  /** The folder kept in step with the notes; null while off. */
  notesFolder: string | null;
  /** Lets the user choose the notes folder and keeps the notes there from then on. */
  chooseNotesFolder(): Promise<void>;
  /** Stops keeping the notes folder; its files stay. */
  turnOffNotesFolder(): Promise<void>;
  /** Asks the shell what the notes folder did, and shows it. */
  refreshNotesFolder(): Promise<void>;
  notice: TransferNotice | null;
  /** True while a drag that carries files is over the window. */
  dropHint: boolean;
  /** The last export's result, shown in the settings menu's row. */
  lastExport: TransferNotice | null;
  /** Imports the files of the last drop, then reloads the lists. */
  importDrop(): Promise<void>;
  /** Saves the active note, then lets the user choose a folder and exports every note there. */
  exportNotes(): Promise<void>;
}

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

const baseName = (path: string) => path.replace(/[/\\]+$/, "").replace(/^.*[/\\]/, "") || path;

/** What an import did, in one line for the status line. */
export function importNotice(summary: ImportSummary): TransferNotice {
  const { imported, updated, alreadyStored, skipped, passedOver } = summary;
  const detail = skipped.length > 0 ? skipped.map((file) => `${file.path}: ${file.reason}`).join("\n") : null;
  if (imported + updated + alreadyStored + skipped.length === 0) {
    const text =
      passedOver > 0
        ? `Nothing to import: ${count(passedOver, "file is", "files are")} not Markdown, text or code`
        : "Nothing to import";
    return { text, failed: true, detail };
  }
  const parts = [`Imported ${count(imported, "note", "notes")}`];
  if (updated > 0) parts.push(`updated ${updated}`);
  if (alreadyStored > 0) parts.push(`${alreadyStored} already stored`);
  if (skipped.length === 1) parts.push(`skipped ${baseName(skipped[0].path)} (${skipped[0].reason})`);
  if (skipped.length > 1) parts.push(`skipped ${count(skipped.length, "file", "files")}`);
  return { text: parts.join("; "), failed: imported + updated + alreadyStored === 0, detail };
}

/** Where an export went, in one line. */
export function exportNotice(summary: ExportSummary): TransferNotice {
  return {
    text: `Exported ${count(summary.notes, "note", "notes")} to ${summary.folder}`,
    failed: false,
    detail: null,
  };
}

const initialFields = {
  busy: null,
  notice: null,
  dropHint: false,
  lastExport: null,
  notesFolder: null,
} as const;

let lastNoteChanges = 0;

/** Shows what the notes folder reported and reads the lists again when notes changed. */
async function takeNotesFolderState(state: NotesFolderState): Promise<void> {
  useTransferStore.setState({ notesFolder: state.folder });
  if (state.notices.length > 0) {
    const text =
      state.notices.length === 1
        ? state.notices[0]
        : `${state.notices[0]} (and ${count(state.notices.length - 1, "more", "more")})`;
    showNotice({ text, failed: true, detail: state.notices.join("\n") });
  }
  if (state.noteChanges !== lastNoteChanges) {
    lastNoteChanges = state.noteChanges;
    if (useWorkspaceStore.getState().loadState === "ready") {
      await useWorkspaceStore
        .getState()
        .reloadLists()
        .catch(() => {}); // the next change reads them again
      await useWorkspaceStore.getState().refreshActiveNote();
    }
  }
}

let noticeTimer: ReturnType<typeof setTimeout> | undefined;
// Drops that follow each other quickly run one after the other in the shell.
let importsRunning = 0;

function showNotice(notice: TransferNotice | null, lasting = true): void {
  clearTimeout(noticeTimer);
  useTransferStore.setState({ notice });
  if (notice === null || !lasting) return;
  noticeTimer = setTimeout(() => {
    if (useTransferStore.getState().notice === notice) useTransferStore.setState({ notice: null });
  }, NOTICE_MS);
}

export const useTransferStore = create<TransferState>()((set, get) => ({
  ...initialFields,

  importDrop: async () => {
    importsRunning += 1;
    set({ busy: "import" });
    showNotice({ text: IMPORTING_TEXT, failed: false, detail: null }, false);
    try {
      const summary = await api.importDroppedFiles();
      let notice = importNotice(summary);
      if (summary.imported + summary.updated > 0) {
        try {
          await useWorkspaceStore.getState().reloadLists();
        } catch (failure) {
          notice = { ...notice, text: `${notice.text}; the lists could not be read: ${errorText(failure)}` };
        }
      }
      showNotice(notice);
    } catch (failure) {
      showNotice({ text: `Couldn't import: ${errorText(failure)}`, failed: true, detail: null });
    } finally {
      importsRunning -= 1;
      if (importsRunning === 0) set({ busy: null });
    }
  },

  chooseNotesFolder: async () => {
    if (get().busy !== null) return;
    set({ busy: "notesFolder" });
    try {
      // The first pass writes every note out: the edits still waiting for autosave go first.
      await useWorkspaceStore.getState().flushActiveNote();
      const state = await api.chooseNotesFolder();
      if (state === null) return; // the user closed the folder chooser
      await takeNotesFolderState(state);
      if (state.folder !== null) {
        showNotice({ text: `Keeping the notes in ${state.folder}`, failed: false, detail: null });
      }
    } catch (failure) {
      showNotice({
        text: `Couldn't use that notes folder: ${errorText(failure)}`,
        failed: true,
        detail: null,
      });
    } finally {
      set({ busy: null });
    }
  },

  turnOffNotesFolder: async () => {
    try {
      await takeNotesFolderState(await api.turnOffNotesFolder());
    } catch (failure) {
      showNotice({
        text: `Couldn't turn the notes folder off: ${errorText(failure)}`,
        failed: true,
        detail: null,
      });
    }
  },

  refreshNotesFolder: async () => {
    try {
      await takeNotesFolderState(await api.notesFolderState());
    } catch {
      // Outside the shell, or the shell is going: nothing to show.
    }
  },

  exportNotes: async () => {
    if (get().busy !== null) return;
    set({ busy: "export" });
    try {
      // The export reads the store: the edits still waiting for autosave go first.
      if (!(await useWorkspaceStore.getState().flushActiveNote())) {
        const notice = {
          text: "Couldn't export: the open note could not be saved",
          failed: true,
          detail: null,
        };
        set({ lastExport: notice });
        showNotice(notice);
        return;
      }
      const summary = await api.exportNotes();
      if (summary === null) return; // the user closed the folder chooser
      const notice = exportNotice(summary);
      set({ lastExport: notice });
      showNotice(notice);
    } catch (failure) {
      const notice = { text: `Couldn't export: ${errorText(failure)}`, failed: true, detail: null };
      set({ lastExport: notice });
      showNotice(notice);
    } finally {
      set({ busy: null });
    }
  },
}));

// A drag from another program that may carry files: the web view names files "Files", or offers
// them as a URI list (as file managers do). A drag started in the page itself is never one.
const mayCarryFiles = (event: DragEvent) => {
  const types = Array.from(event.dataTransfer?.types ?? []);
  return types.includes("Files") || types.includes("text/uri-list");
};

// Whether a drop holds files: files, local file URIs in its URI list, or a URI list the web view
// does not show the page (it keeps local file URIs to itself; links from a browser it shows).
export function dropHoldsFiles(types: readonly string[], uriList: string): boolean {
  if (types.includes("Files")) return true;
  if (types.includes("text/uri-list") && uriList.trim() === "") return true;
  return uriList
    .split(/\r?\n/)
    .some((line) => !line.startsWith("#") && line.trim().toLowerCase().startsWith("file:"));
}

/**
 * Takes drops of files anywhere on the page (before the editor, which would paste their names or
 * text) and reloads the lists when the window gets the focus back. Gives the function that removes
 * both.
 */
export function installTransferHooks(target: Window = window): () => void {
  let hintTimer: ReturnType<typeof setTimeout> | undefined;
  let dragFromPage = false;
  const hideHint = () => {
    clearTimeout(hintTimer);
    if (useTransferStore.getState().dropHint) useTransferStore.setState({ dropHint: false });
  };
  const onDragStart = () => (dragFromPage = true);
  const onDragEnd = () => (dragFromPage = false);
  const onDragOver = (event: DragEvent) => {
    if (dragFromPage || !mayCarryFiles(event)) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    if (!useTransferStore.getState().dropHint) useTransferStore.setState({ dropHint: true });
    clearTimeout(hintTimer);
    hintTimer = setTimeout(hideHint, DROP_HINT_MS);
  };
  const onDrop = (event: DragEvent) => {
    if (dragFromPage || !mayCarryFiles(event)) return;
    hideHint();
    const types = Array.from(event.dataTransfer?.types ?? []);
    const uriList = types.includes("text/uri-list")
      ? (event.dataTransfer?.getData("text/uri-list") ?? "")
      : "";
    // Links from a browser are left to the editor.
    if (!dropHoldsFiles(types, uriList)) return;
    event.preventDefault();
    event.stopPropagation();
    void useTransferStore.getState().importDrop();
  };
  const onFocus = () => {
    if (useWorkspaceStore.getState().loadState !== "ready" || useTransferStore.getState().busy !== null)
      return;
    useWorkspaceStore
      .getState()
      .reloadLists()
      .catch(() => {}); // the lists stay as they were; the next change reads them again
  };
  target.addEventListener("dragstart", onDragStart, true);
  target.addEventListener("dragend", onDragEnd, true);
  target.addEventListener("dragenter", onDragOver, true);
  target.addEventListener("dragover", onDragOver, true);
  target.addEventListener("drop", onDrop, true);
  target.addEventListener("focus", onFocus);
  const notesFolderPoll = setInterval(() => {
    if (useTransferStore.getState().notesFolder !== null) {
      void useTransferStore.getState().refreshNotesFolder();
    }
  }, NOTES_FOLDER_POLL_MS);
  if (isInShell()) void useTransferStore.getState().refreshNotesFolder();
  return () => {
    clearInterval(notesFolderPoll);
    hideHint();
    target.removeEventListener("dragstart", onDragStart, true);
    target.removeEventListener("dragend", onDragEnd, true);
    target.removeEventListener("dragenter", onDragOver, true);
    target.removeEventListener("dragover", onDragOver, true);
    target.removeEventListener("drop", onDrop, true);
    target.removeEventListener("focus", onFocus);
  };
}

/** Back to the start, for tests. */
export function resetTransferStore(): void {
  clearTimeout(noticeTimer);
  importsRunning = 0;
  lastNoteChanges = 0;
  useTransferStore.setState({ ...initialFields });
}
