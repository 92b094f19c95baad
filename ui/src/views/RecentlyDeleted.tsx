// "Recently deleted" at the bottom of the sidebar: folded by default with its count; unfolded, the
// deleted notes newest first, each with a menu to restore it or delete it forever, and "Empty" for
// all of them. Deleted notes do not open: a row's tooltip shows when it was deleted and how it
// begins; restoring it brings it back to read and edit.

import { useEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { useBusyStore } from "../busy";
import {
  deletedNoteTitle,
  emptyDeletedNotes,
  loadDeletedNotes,
  notesText,
  purgeDeletedNote,
  restoreDeletedNotes,
  toggleDeletedNotes,
  useDeletedNotesStore,
  type DeletedNote,
} from "../deletedNotes";
import { useWorkspaceStore } from "../workspaceStore";
import { Modal } from "./Modal";
import { refocusWhenLost } from "./sidebarFocus";
import { AnchoredMenu, MenuItem } from "./SidebarMenus";

const TOGGLE_SELECTOR = ".sidebar-deleted-toggle";

/** Where the focus goes when a deleted note's row has gone: the next row's, the one before, the heading. */
function rowFallbacks(id: string): string[] {
  const ids = [...document.querySelectorAll<HTMLElement>("[data-deleted-note-id]")].map(
    (element) => element.dataset.deletedNoteId ?? "",
  );
  const at = ids.indexOf(id);
  const nearest = at < 0 ? [] : [...ids.slice(at + 1), ...ids.slice(0, at).reverse()];
  return [...nearest.map((other) => `[data-deleted-note-id="${CSS.escape(other)}"]`), TOGGLE_SELECTOR];
}

/** "14 Dec 2026, 09:41" in the user's locale, or the stored text when it is not a time. */
function deletedWhen(deletedAt: string): string {
  const when = new Date(deletedAt);
  if (Number.isNaN(when.getTime())) return deletedAt;
  return when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

type Confirm = { kind: "one"; note: DeletedNote } | { kind: "all"; count: number };

export function RecentlyDeleted() {
  const { notes, expanded, error } = useDeletedNotesStore(
    useShallow((state) => ({ notes: state.notes, expanded: state.expanded, error: state.error })),
  );
  // Any change to the notebook may have deleted notes: read the list again with the other lists.
  const collections = useWorkspaceStore((state) => state.collections);
  const liveNotes = useWorkspaceStore((state) => state.notes);
  useEffect(() => {
    void loadDeletedNotes();
  }, [collections, liveNotes]);
  const busy = useBusyStore((state) => state.running !== null);

  const [menu, setMenu] = useState<{ id: string; fromKeyboard: boolean } | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const anchorRef = useRef<HTMLElement | null>(null);
  const openNote = menu ? notes.find((note) => note.id === menu.id) : undefined;

  const afterRowAction = (id: string, done: Promise<unknown>) => {
    const fallbacks = rowFallbacks(id);
    void refocusWhenLost(done, [`[data-deleted-note-id="${CSS.escape(id)}"]`, ...fallbacks]);
  };

  return (
    <section className="sidebar-deleted" aria-label="Recently deleted">
      <div className="sidebar-row sidebar-deleted-head">
        <button
          type="button"
          className="sidebar-row-main sidebar-deleted-toggle"
          aria-expanded={expanded}
          onClick={() => {
            setMenu(null);
            toggleDeletedNotes();
          }}
        >
          <span className="sidebar-deleted-mark" aria-hidden="true">
            {expanded ? "v" : ">"}
          </span>
          <span className="sidebar-row-name">Recently deleted</span>
          <span className="sidebar-count">{notes.length}</span>
        </button>
        {expanded && notes.length > 0 && (
          <button
            type="button"
            className="sidebar-deleted-empty"
            disabled={busy}
            onClick={() => setConfirm({ kind: "all", count: notes.length })}
          >
            Empty
          </button>
        )}
      </div>
      {expanded &&
        (error !== null ? (
          <p className="sidebar-empty sidebar-deleted-error">{error}</p>
        ) : notes.length === 0 ? (
          <p className="sidebar-empty">No deleted notes.</p>
        ) : (
          <ul className="sidebar-notes sidebar-deleted-notes">
            {notes.map((note) => {
              const title = deletedNoteTitle(note);
              const open = menu?.id === note.id;
              return (
                <li
                  key={note.id}
                  className={
                    open ? "sidebar-row sidebar-note sidebar-row-menu-open" : "sidebar-row sidebar-note"
                  }
                >
                  <span
                    className="sidebar-row-main sidebar-deleted-title"
                    title={`Deleted ${deletedWhen(note.deletedAt)}${note.excerpt ? `\n${note.excerpt}` : ""}`}
                  >
                    <span className="sidebar-row-name">{title}</span>
                  </span>
                  <button
                    type="button"
                    className="sidebar-more"
                    data-deleted-note-id={note.id}
                    aria-label={`Actions for deleted ${title}`}
                    title={`Actions for deleted ${title}`}
                    aria-haspopup="menu"
                    aria-expanded={open}
                    onClick={(event) => {
                      anchorRef.current = event.currentTarget;
                      setMenu(open ? null : { id: note.id, fromKeyboard: event.detail === 0 });
                    }}
                  >
                    ...
                  </button>
                </li>
              );
            })}
          </ul>
        ))}

      {openNote && (
        <AnchoredMenu
          anchor={anchorRef}
          placement="below-end"
          label="Deleted note actions"
          focusFirst={menu?.fromKeyboard ?? false}
          onDismiss={() => setMenu(null)}
          className="sidebar-menu"
        >
          <MenuItem
            disabled={busy}
            onChoose={() => {
              setMenu(null);
              afterRowAction(openNote.id, restoreDeletedNotes([openNote.id], deletedNoteTitle(openNote)));
            }}
          >
            Restore
          </MenuItem>
          <MenuItem
            danger
            disabled={busy}
            onChoose={() => {
              setMenu(null);
              setConfirm({ kind: "one", note: openNote });
            }}
          >
            Delete forever
          </MenuItem>
        </AnchoredMenu>
      )}

      {confirm && (
        <Modal
          label={confirm.kind === "one" ? "Delete Forever" : "Empty Recently Deleted"}
          className="confirm-dialog"
          onClose={() => setConfirm(null)}
          returnFocus={() =>
            (confirm.kind === "one"
              ? document.querySelector<HTMLElement>(`[data-deleted-note-id="${CSS.escape(confirm.note.id)}"]`)
              : null) ?? document.querySelector<HTMLElement>(TOGGLE_SELECTOR)
          }
        >
          <span className="eyebrow eyebrow-error">
            {confirm.kind === "one" ? "Delete Forever" : "Empty Recently Deleted"}
          </span>
          <h2 className="confirm-heading">
            {confirm.kind === "one"
              ? `Delete ${deletedNoteTitle(confirm.note)} forever?`
              : "Empty Recently deleted?"}
          </h2>
          <p className="confirm-text">
            {confirm.kind === "one"
              ? "The note and everything kept with it are removed for good. This cannot be undone."
              : `All ${notesText(confirm.count)} in Recently deleted are removed for good. This cannot be undone.`}
          </p>
          <div className="confirm-actions">
            <button type="button" className="button" onClick={() => setConfirm(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="button button-danger"
              onClick={() => {
                setConfirm(null);
                if (confirm.kind === "one") afterRowAction(confirm.note.id, purgeDeletedNote(confirm.note));
                else void refocusWhenLost(emptyDeletedNotes(), [TOGGLE_SELECTOR]);
              }}
            >
              {confirm.kind === "one" ? "Delete forever" : "Empty"}
            </button>
          </div>
        </Modal>
      )}
    </section>
  );
}
