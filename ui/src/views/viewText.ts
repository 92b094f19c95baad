// The words the tab strip and the title bar show, derived from the store's state.

import { collectionDisplayName } from "../helpers";
import type { WorkspaceFields } from "../workspaceStore";
import { isDraftId } from "../tabs";

const timeFormat = new Intl.DateTimeFormat(undefined, {
  month: "short",
  day: "numeric",
  hour: "numeric",
  minute: "2-digit",
});

/** A store timestamp in the user's locale (short month, day, hour, two-digit minutes); null when missing. */
export function formatNoteTime(timestamp: string | null | undefined): string | null {
  if (!timestamp) return null;
  const time = Date.parse(timestamp);
  return Number.isNaN(time) ? null : timeFormat.format(new Date(time));
}

/** The ids the tab strip shows: the pinned tabs, then the preview tab. */
export function visibleTabIds(state: Pick<WorkspaceFields, "openNoteIds" | "previewNoteId">): string[] {
  const { openNoteIds, previewNoteId } = state;
  return previewNoteId !== null && !openNoteIds.includes(previewNoteId)
    ? [...openNoteIds, previewNoteId]
    : openNoteIds;
}

/** The label of a tab, with " *" on the active tab while it has unsaved edits. */
export function tabLabel(
  id: string,
  state: Pick<WorkspaceFields, "notes" | "activeNoteId" | "draftTitle" | "dirty">,
): string {
  const summary = state.notes.find((note) => note.id === id);
  let label: string;
  if (summary) {
    label = summary.title.trim() || `Note ${id.slice(0, 6)}`;
  } else if (id === state.activeNoteId && isDraftId(id)) {
    label = state.draftTitle.trim() || "Untitled";
  } else {
    label = "Untitled";
  }
  return id === state.activeNoteId && state.dirty ? `${label} *` : label;
}

/** What the title bar shows for a title that is only a stand-in; the field's placeholder. */
export const TITLE_PLACEHOLDER = "Untitled";

/**
 * The title field's text: empty for the stand-in title "Untitled", so the placeholder shows and
 * typing replaces it (what is stored does not change); the title as it stands while the user is
 * typing in the field, even when it is the stand-in.
 */
export function titleFieldValue(draftTitle: string, typing: boolean): string {
  return draftTitle === TITLE_PLACEHOLDER && !typing ? "" : draftTitle;
}

/**
 * The label before the title: the collection the active note is filed in; for a draft or without
 * an active note, the sidebar's selection.
 */
export function collectionLabel(
  state: Pick<WorkspaceFields, "collections" | "activeCollectionId" | "activeNoteId" | "activeNote">,
): string {
  if (state.activeNote !== null && !isDraftId(state.activeNoteId)) {
    return collectionDisplayName(
      state.activeNote.primaryCollectionId,
      state.activeNote.primaryCollectionName,
      "All Notes",
    );
  }
  const selected = state.collections.find((collection) => collection.id === state.activeCollectionId);
  if (selected) return collectionDisplayName(selected.id, selected.name, "All Notes");
  return state.activeCollectionId === null ? "All Notes" : "General";
}

/** The status line under the title, and whether it reports a failure. */
export function statusLine(
  state: Pick<WorkspaceFields, "saveState" | "saveError" | "activeNoteId" | "activeNote">,
): { text: string; failed: boolean } {
  const waiting = { text: "Waiting for first save", failed: false };
  if (state.activeNote === null) return waiting;
  if (state.saveState === "saving") return { text: "Saving locally...", failed: false };
  if (state.saveState === "error") return { text: state.saveError || "Unable to save locally", failed: true };
  if (isDraftId(state.activeNoteId)) return waiting;
  const time = formatNoteTime(state.activeNote.updatedAt);
  if (time === null) return waiting;
  return { text: state.saveState === "saved" ? `Saved ${time}` : `Ready - ${time}`, failed: false };
}
