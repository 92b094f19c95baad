// The sidebar: new note, search, the collections with their notes, and the settings entry. It
// reads the store and calls its actions; the menus, renames and the delete confirmation are its
// own local state.

import type React from "react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useShallow } from "zustand/react/shallow";
import { useBusyStore } from "../busy";
import { collectionDisplayName } from "../helpers";
import { APP_VERSION, INBOX_ID, type CollectionSummary, type NoteSummary } from "../records";
import {
  allNotesList,
  shownCollections,
  SIDEBAR_LIST_LIMIT,
  sidebarCollectionLists,
  sidebarNoteCount,
} from "../sidebarLists";
import { useWorkspaceStore } from "../workspaceStore";
import { DeleteCollectionDialog, type PendingCollectionDelete } from "./DeleteCollectionDialog";
import { NoteListView } from "./NoteListView";
import { RecentlyDeleted } from "./RecentlyDeleted";
import { neighbourSelectors, refocusWhenLost, rowSelector } from "./sidebarFocus";
import { AnchoredMenu, MenuItem, NoteMenu, RenameInput } from "./SidebarMenus";

export interface SidebarProps {
  collapsed: boolean;
  onToggleCollapsed(): void;
  onOpenSearch(): void;
  onOpenSyntaxPicker(): void;
  showCollectionCounts: boolean;
  /** Draws the settings menu's rows; the sidebar owns whether it is open, where it sits and how it closes. */
  renderSettingsMenu?: (close: () => void) => React.ReactNode;
}

const COLLECTION_FALLBACK = "Untitled collection";
const NO_NOTES_ANYWHERE = "No saved notes yet.";
const NO_NOTES_HERE = "No saved notes in this collection yet.";

/** The row under a list that holds more notes than it shows. */
export function showAllText(count: number): string {
  return `Show all ${count} notes`;
}
/** Where the focus goes when a row and all its neighbours are gone: the selected entry, then "New note". */
const FOCUS_FALLBACKS = ['.sidebar-scroll [aria-current="true"]', ".sidebar-actions .sidebar-entry"];

/**
 * Keeps the keyboard focus in the sidebar while an action on a row runs: on the row, or on its
 * neighbour once the row is gone.
 */
function keepFocusNearRow(kind: "note" | "collection", id: string, done?: Promise<unknown>): void {
  const root = document.querySelector(".sidebar-scroll") ?? document;
  const selectors = [rowSelector(kind, id), ...neighbourSelectors(kind, id, root, FOCUS_FALLBACKS)];
  void refocusWhenLost(undefined, selectors);
  if (done) void refocusWhenLost(done, selectors);
}

/** The longest a desktop lets pass between the two clicks of a double click. */
const DOUBLE_CLICK_WINDOW_MS = 1000;

interface OpenMenu {
  kind: "note" | "collection";
  id: string;
  /** The note menu's "Move to collection" list is unfolded. */
  moveOpen: boolean;
  /** Opened from the keyboard: the first item takes the focus. */
  fromKeyboard: boolean;
}

interface Rename {
  kind: "note" | "collection";
  id: string;
  /** The name before renaming, as the input first shows it. */
  before: string;
}

export function Sidebar(props: SidebarProps) {
  const { collapsed, onToggleCollapsed, onOpenSearch, onOpenSyntaxPicker, showCollectionCounts } = props;
  const { notes, sidebar, collections, activeCollectionId, activeNoteId } = useWorkspaceStore(
    useShallow((state) => ({
      notes: state.notes,
      sidebar: state.sidebar,
      collections: state.collections,
      activeCollectionId: state.activeCollectionId,
      activeNoteId: state.activeNoteId,
    })),
  );
  const store = useWorkspaceStore.getState;
  // While a long action runs, another delete cannot be started.
  const busy = useBusyStore((state) => state.running !== null);

  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsFromKeyboard, setSettingsFromKeyboard] = useState(false);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [rename, setRename] = useState<Rename | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PendingCollectionDelete | null>(null);
  const settingsButtonRef = useRef<HTMLButtonElement>(null);
  const menuAnchorRef = useRef<HTMLElement | null>(null);
  const firstClickRef = useRef<{ id: string; at: number } | null>(null);
  // The whole list of a collection (or of all notes with null) in place of the collections.
  const [longList, setLongList] = useState<{ collectionId: string | null } | null>(null);
  // The note whose menu was opened from the whole list, which the store may not know.
  const [longListMenuNote, setLongListMenuNote] = useState<NoteSummary | null>(null);

  // Derived once per change of the lists, never per row.
  const shown = useMemo(() => shownCollections(collections), [collections]);
  const byCollection = useMemo(() => sidebarCollectionLists(sidebar), [sidebar]);
  const allNotes = useMemo(() => allNotesList(sidebar.allNotes), [sidebar]);

  // Without counts there is no "All Notes" entry to show that selection.
  useEffect(() => {
    if (!showCollectionCounts && activeCollectionId === null) store().setActiveCollectionId(INBOX_ID);
  }, [showCollectionCounts, activeCollectionId, store]);

  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const closeMenu = useCallback(() => setMenu(null), []);

  const choose = (action: () => void) => {
    setSettingsOpen(false);
    action();
  };
  const chooseInList = (action: () => void) => {
    setSettingsOpen(false);
    setMenu(null);
    action();
  };

  const toggleMenu = (kind: OpenMenu["kind"], id: string, anchor: HTMLElement, fromKeyboard: boolean) => {
    setSettingsOpen(false);
    if (menu && menu.kind === kind && menu.id === id) {
      setMenu(null);
      return;
    }
    menuAnchorRef.current = anchor;
    setMenu({ kind, id, moveOpen: false, fromKeyboard });
  };

  const startRename = (kind: Rename["kind"], id: string, before: string) => {
    setMenu(null);
    setRename({ kind, id, before });
  };
  const commitRename = (value: string) => {
    const current = rename;
    setRename(null);
    if (!current) return;
    const next = value.trim();
    if (next === "" || next === current.before.trim()) {
      keepFocusNearRow(current.kind, current.id);
      return;
    }
    const done =
      current.kind === "note"
        ? store().renameNote(current.id, next)
        : store().renameCollection(current.id, next);
    keepFocusNearRow(current.kind, current.id, done);
  };
  const cancelRename = () => {
    if (rename) keepFocusNearRow(rename.kind, rename.id);
    setRename(null);
  };
  const toggleSettings = (fromKeyboard: boolean) => {
    setSettingsFromKeyboard(fromKeyboard);
    setSettingsOpen((open) => !open);
  };

  const settingsMenu = settingsOpen && (
    <AnchoredMenu
      anchor={settingsButtonRef}
      placement="above-start"
      label="Settings"
      focusFirst={settingsFromKeyboard}
      onDismiss={closeSettings}
      className="settings-menu"
    >
      {props.renderSettingsMenu ? (
        props.renderSettingsMenu(closeSettings)
      ) : (
        <p className="menu-note">No settings to change yet.</p>
      )}
    </AnchoredMenu>
  );

  if (collapsed) {
    return (
      <aside className="sidebar sidebar-collapsed" aria-label="Sidebar">
        <div className="sidebar-rail">
          <RailButton mark=">" label="Expand sidebar" onClick={() => choose(onToggleCollapsed)} />
          <RailButton mark="+" label="New note" onClick={() => choose(() => void store().createNote())} />
          <RailButton mark="/" label="Search notes" onClick={() => choose(onOpenSearch)} />
        </div>
        <div className="sidebar-rail">
          <RailButton
            mark="S"
            label="Settings"
            buttonRef={settingsButtonRef}
            expanded={settingsOpen}
            onClick={(event) => toggleSettings(event.detail === 0)}
          />
        </div>
        {settingsMenu}
      </aside>
    );
  }

  const noteListProps = {
    activeNoteId,
    menu,
    rename,
    onToggleMenu: (id: string, anchor: HTMLElement, fromKeyboard: boolean) =>
      toggleMenu("note", id, anchor, fromKeyboard),
    onPreview: (id: string, at: number) => {
      firstClickRef.current = { id, at };
      chooseInList(() => void store().previewNote(id));
    },
    // A double click opens the row its first click previewed, even if another row lies under the
    // pointer by the second click.
    onSelect: (id: string, at: number) => {
      const first = firstClickRef.current;
      firstClickRef.current = null;
      const target = first && at - first.at < DOUBLE_CLICK_WINDOW_MS ? first.id : id;
      chooseInList(() => void store().selectNote(target));
    },
    onCommitRename: commitRename,
    onCancelRename: cancelRename,
  };

  // The whole list's rows keep this handler while they scroll, so unchanged rows are not drawn again.
  const toggleLongListMenu = (id: string, anchor: HTMLElement, fromKeyboard: boolean, note: NoteSummary) => {
    setLongListMenuNote(note);
    noteListProps.onToggleMenu(id, anchor, fromKeyboard);
  };
  const openNote =
    menu?.kind === "note"
      ? (notes.find((note) => note.id === menu.id) ??
        (longListMenuNote?.id === menu.id ? longListMenuNote : undefined))
      : undefined;
  const openCollection =
    menu?.kind === "collection" ? collections.find((collection) => collection.id === menu.id) : undefined;

  return (
    <aside className="sidebar" aria-label="Sidebar">
      <header className="sidebar-header">
        <div className="sidebar-brand">
          <span className="eyebrow">Quillnest</span>
          <span className="sidebar-version">Version v{APP_VERSION}</span>
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label="Collapse sidebar"
          title="Collapse sidebar"
          onClick={() => choose(onToggleCollapsed)}
        >
          {"<"}
        </button>
      </header>

      <div className="sidebar-actions">
        <SidebarEntry
          mark="+"
          label="New note"
          hint="Ctrl+T"
          onClick={() => choose(() => void store().createNote())}
        />
        <SidebarEntry mark="/" label="Search notes" hint="Ctrl+K" onClick={() => choose(onOpenSearch)} />
      </div>

      {longList ? (
        <LongList
          collectionId={longList.collectionId}
          name={
            longList.collectionId === null
              ? "All Notes"
              : collectionDisplayName(
                  longList.collectionId,
                  collections.find((collection) => collection.id === longList.collectionId)?.name ?? "",
                  COLLECTION_FALLBACK,
                )
          }
          count={sidebarNoteCount(sidebar, longList.collectionId)}
          version={sidebar}
          onBack={() => chooseInList(() => setLongList(null))}
          renderRow={(note, index) =>
            note ? (
              <NoteRow
                key={note.id}
                note={note}
                active={note.id === activeNoteId}
                menuOpen={menu?.kind === "note" && menu.id === note.id}
                renaming={rename?.kind === "note" && rename.id === note.id ? rename : null}
                {...noteListProps}
                onToggleMenu={toggleLongListMenu}
              />
            ) : (
              <li
                key={`pending-${index}`}
                className="sidebar-row sidebar-note note-list-view-pending"
                aria-hidden="true"
              />
            )
          }
        />
      ) : (
        <nav className="sidebar-scroll" aria-label="Collections">
          {showCollectionCounts && (
            <>
              <button
                type="button"
                className={activeCollectionId === null ? "sidebar-row sidebar-row-selected" : "sidebar-row"}
                aria-current={activeCollectionId === null ? "true" : undefined}
                onClick={() => chooseInList(() => store().setActiveCollectionId(null))}
              >
                <span className="sidebar-row-name">All Notes</span>
                <span className="sidebar-count">{sidebar.liveCount}</span>
              </button>
              {activeCollectionId === null && (
                <NoteList notes={allNotes} emptyText={NO_NOTES_ANYWHERE} {...noteListProps} />
              )}
              {activeCollectionId === null && sidebar.liveCount > SIDEBAR_LIST_LIMIT && (
                <ShowAllRow
                  count={sidebar.liveCount}
                  onClick={() => chooseInList(() => setLongList({ collectionId: null }))}
                />
              )}
            </>
          )}

          <h2 className="sidebar-heading">Collections</h2>
          <ul className="sidebar-collections">
            {shown.map((collection) => {
              const selected = collection.id === activeCollectionId;
              return (
                <li key={collection.id}>
                  <CollectionRow
                    collection={collection}
                    selected={selected}
                    showCount={showCollectionCounts}
                    menuOpen={menu?.kind === "collection" && menu.id === collection.id}
                    renaming={rename?.kind === "collection" && rename.id === collection.id ? rename : null}
                    onChoose={() => chooseInList(() => store().setActiveCollectionId(collection.id))}
                    onToggleMenu={(anchor, fromKeyboard) =>
                      toggleMenu("collection", collection.id, anchor, fromKeyboard)
                    }
                    onCommitRename={commitRename}
                    onCancelRename={cancelRename}
                  />
                  {selected && (
                    <NoteList
                      notes={byCollection.get(collection.id) ?? []}
                      emptyText={NO_NOTES_HERE}
                      {...noteListProps}
                    />
                  )}
                  {selected && sidebarNoteCount(sidebar, collection.id) > SIDEBAR_LIST_LIMIT && (
                    <ShowAllRow
                      count={sidebarNoteCount(sidebar, collection.id)}
                      onClick={() => chooseInList(() => setLongList({ collectionId: collection.id }))}
                    />
                  )}
                </li>
              );
            })}
          </ul>
          <RecentlyDeleted />
        </nav>
      )}

      <footer className="sidebar-footer">
        <button
          ref={settingsButtonRef}
          type="button"
          className="sidebar-entry"
          aria-haspopup="menu"
          aria-expanded={settingsOpen}
          onClick={(event) => toggleSettings(event.detail === 0)}
        >
          <span className="sidebar-entry-label">Settings</span>
          <span className="sidebar-entry-mark">Menu</span>
        </button>
      </footer>
      {settingsMenu}

      {openNote && (
        <NoteMenu
          anchor={menuAnchorRef}
          focusFirst={menu?.fromKeyboard ?? false}
          currentCollectionId={openNote.primaryCollectionId}
          collections={shown}
          moveOpen={menu?.moveOpen ?? false}
          onToggleMove={() => setMenu((open) => (open ? { ...open, moveOpen: !open.moveOpen } : open))}
          onMove={(collectionId) => {
            setMenu(null);
            keepFocusNearRow("note", openNote.id, store().moveNoteToCollection(openNote.id, collectionId));
          }}
          onSetSyntax={() => {
            setMenu(null);
            void (async () => {
              if (store().activeNoteId !== openNote.id) await store().selectNote(openNote.id);
              if (store().activeNoteId === openNote.id) onOpenSyntaxPicker();
            })();
          }}
          onRename={() => startRename("note", openNote.id, openNote.title)}
          onDelete={() => {
            setMenu(null);
            keepFocusNearRow("note", openNote.id, store().deleteNoteById(openNote.id));
          }}
          onDismiss={closeMenu}
        />
      )}
      {openCollection && (
        <AnchoredMenu
          anchor={menuAnchorRef}
          placement="below-end"
          label="Collection actions"
          focusFirst={menu?.fromKeyboard ?? false}
          onDismiss={closeMenu}
          className="sidebar-menu"
        >
          <MenuItem
            disabled={busy}
            onChoose={() =>
              startRename(
                "collection",
                openCollection.id,
                collectionDisplayName(openCollection.id, openCollection.name, COLLECTION_FALLBACK),
              )
            }
          >
            Rename collection
          </MenuItem>
          <MenuItem
            danger
            disabled={busy}
            onChoose={() => {
              setMenu(null);
              setPendingDelete({
                id: openCollection.id,
                name: collectionDisplayName(openCollection.id, openCollection.name, COLLECTION_FALLBACK),
                noteCount: openCollection.noteCount,
              });
            }}
          >
            Delete collection
          </MenuItem>
        </AnchoredMenu>
      )}
      {pendingDelete && (
        <DeleteCollectionDialog
          pending={pendingDelete}
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => {
            setPendingDelete(null);
            keepFocusNearRow("collection", pendingDelete.id, store().deleteCollection(pendingDelete.id));
          }}
          returnFocus={() =>
            document.querySelector<HTMLElement>(`[data-collection-id="${CSS.escape(pendingDelete.id)}"]`)
          }
        />
      )}
    </aside>
  );
}

interface RailButtonProps {
  mark: string;
  label: string;
  onClick(event: React.MouseEvent<HTMLButtonElement>): void;
  buttonRef?: RefObject<HTMLButtonElement | null>;
  expanded?: boolean;
}

function RailButton({ mark, label, onClick, buttonRef, expanded }: RailButtonProps) {
  return (
    <button
      ref={buttonRef}
      type="button"
      className="sidebar-rail-button"
      title={label}
      aria-label={label}
      aria-haspopup={expanded === undefined ? undefined : "menu"}
      aria-expanded={expanded}
      onClick={onClick}
    >
      {mark}
    </button>
  );
}

function SidebarEntry(props: { mark: string; label: string; hint: string; onClick(): void }) {
  return (
    <button type="button" className="sidebar-entry" onClick={props.onClick} aria-keyshortcuts={props.hint}>
      <span className="sidebar-entry-mark" aria-hidden="true">
        {props.mark}
      </span>
      <span className="sidebar-entry-label">{props.label}</span>
      <kbd className="sidebar-entry-hint">{props.hint}</kbd>
    </button>
  );
}

/** A "..." button; `fromKeyboard` tells a press of Enter or Space from a click. */
function MoreButton(props: {
  label: string;
  open: boolean;
  onToggle(anchor: HTMLElement, fromKeyboard: boolean): void;
}) {
  return (
    <button
      type="button"
      className="sidebar-more"
      aria-label={props.label}
      title={props.label}
      aria-haspopup="menu"
      aria-expanded={props.open}
      onClick={(event) => props.onToggle(event.currentTarget, event.detail === 0)}
    >
      ...
    </button>
  );
}

interface CollectionRowProps {
  collection: CollectionSummary;
  selected: boolean;
  showCount: boolean;
  menuOpen: boolean;
  renaming: Rename | null;
  onChoose(): void;
  onToggleMenu(anchor: HTMLElement, fromKeyboard: boolean): void;
  onCommitRename(value: string): void;
  onCancelRename(): void;
}

function CollectionRow(props: CollectionRowProps) {
  const { collection, selected, renaming } = props;
  const name = collectionDisplayName(collection.id, collection.name, COLLECTION_FALLBACK);
  const classes = ["sidebar-row", "sidebar-collection", selected ? "sidebar-row-selected" : ""];
  if (props.menuOpen) classes.push("sidebar-row-menu-open");
  return (
    <div className={classes.filter(Boolean).join(" ")}>
      {renaming ? (
        <RenameInput
          initial={renaming.before}
          label="Rename collection"
          onCommit={props.onCommitRename}
          onCancel={props.onCancelRename}
        />
      ) : (
        <button
          type="button"
          className="sidebar-row-main"
          data-collection-id={collection.id}
          aria-current={selected ? "true" : undefined}
          title={name}
          onClick={props.onChoose}
        >
          <span className="sidebar-row-name">{name}</span>
          {props.showCount && <span className="sidebar-count">{collection.noteCount}</span>}
        </button>
      )}
      {collection.id !== INBOX_ID && !renaming && (
        <MoreButton label={`Actions for ${name}`} open={props.menuOpen} onToggle={props.onToggleMenu} />
      )}
      {/* The default collection has no actions; the space keeps its count in line with the others'. */}
      {collection.id === INBOX_ID && !renaming && <span className="sidebar-more-space" aria-hidden="true" />}
    </div>
  );
}

function ShowAllRow(props: { count: number; onClick(): void }) {
  return (
    <button type="button" className="sidebar-show-all" onClick={props.onClick}>
      {showAllText(props.count)}
    </button>
  );
}

interface LongListProps {
  collectionId: string | null;
  name: string;
  count: number;
  version: unknown;
  onBack(): void;
  renderRow(note: NoteSummary | null, index: number): React.ReactNode;
}

/** A collection's (or the notebook's) every note, in place of the collections. */
function LongList(props: LongListProps) {
  const [total, setTotal] = useState(props.count);
  return (
    <section className="note-list-view" aria-label={`All notes in ${props.name}`}>
      <div className="note-list-view-header">
        <button
          type="button"
          className="icon-button"
          aria-label="Back to collections"
          title="Back to collections"
          onClick={props.onBack}
        >
          {"<"}
        </button>
        <span className="note-list-view-title">{props.name}</span>
        <span className="sidebar-count">{total}</span>
      </div>
      <NoteListView
        key={props.collectionId ?? ""}
        collectionId={props.collectionId}
        initialTotal={props.count}
        version={props.version}
        renderRow={props.renderRow}
        onTotal={setTotal}
      />
    </section>
  );
}

interface NoteListProps {
  notes: readonly NoteSummary[];
  emptyText: string;
  activeNoteId: string | null;
  menu: OpenMenu | null;
  rename: Rename | null;
  onToggleMenu(id: string, anchor: HTMLElement, fromKeyboard: boolean): void;
  /** `at` is the click's event time. */
  onPreview(id: string, at: number): void;
  onSelect(id: string, at: number): void;
  onCommitRename(value: string): void;
  onCancelRename(): void;
}

function NoteList(props: NoteListProps) {
  if (props.notes.length === 0) return <p className="sidebar-empty">{props.emptyText}</p>;
  return (
    <ul className="sidebar-notes">
      {props.notes.map((note) => (
        <NoteRow
          key={note.id}
          note={note}
          active={note.id === props.activeNoteId}
          menuOpen={props.menu?.kind === "note" && props.menu.id === note.id}
          renaming={props.rename?.kind === "note" && props.rename.id === note.id ? props.rename : null}
          onToggleMenu={props.onToggleMenu}
          onPreview={props.onPreview}
          onSelect={props.onSelect}
          onCommitRename={props.onCommitRename}
          onCancelRename={props.onCancelRename}
        />
      ))}
    </ul>
  );
}

interface NoteRowProps {
  note: NoteSummary;
  active: boolean;
  menuOpen: boolean;
  renaming: Rename | null;
  /** `note` is the row's own summary, for lists the store does not hold. */
  onToggleMenu(id: string, anchor: HTMLElement, fromKeyboard: boolean, note: NoteSummary): void;
  /** `at` is the click's event time. */
  onPreview(id: string, at: number): void;
  onSelect(id: string, at: number): void;
  onCommitRename(value: string): void;
  onCancelRename(): void;
}

// Memoized: the whole list draws rows again on every scrolled frame, most of them unchanged.
const NoteRow = memo(function NoteRow(props: NoteRowProps) {
  const { note, active, renaming } = props;
  const title = note.title.trim() || `Note ${note.id.slice(0, 6)}`;
  const classes = ["sidebar-row", "sidebar-note", active ? "sidebar-row-active" : ""];
  if (props.menuOpen) classes.push("sidebar-row-menu-open");
  return (
    <li className={classes.filter(Boolean).join(" ")}>
      {renaming ? (
        <RenameInput
          initial={renaming.before}
          label="Rename note"
          onCommit={props.onCommitRename}
          onCancel={props.onCancelRename}
        />
      ) : (
        <button
          type="button"
          className="sidebar-row-main"
          data-note-id={note.id}
          aria-current={active ? "page" : undefined}
          title={title}
          onClick={(event) => {
            // The second click of a double click belongs to the double click.
            if (event.detail < 2) props.onPreview(note.id, event.timeStamp);
          }}
          onDoubleClick={(event) => props.onSelect(note.id, event.timeStamp)}
        >
          <span className="sidebar-row-name">{title}</span>
        </button>
      )}
      {!renaming && (
        <MoreButton
          label={`Actions for ${title}`}
          open={props.menuOpen}
          onToggle={(anchor, fromKeyboard) => props.onToggleMenu(note.id, anchor, fromKeyboard, note)}
        />
      )}
    </li>
  );
});
