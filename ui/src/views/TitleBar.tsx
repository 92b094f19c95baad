// The bar above the tab strip: where the active note lives, its editable title, its save status,
// and the "..." menu with the note's own actions, for any note open in the editor whether a
// sidebar list shows it or not.

import { useCallback, useMemo, useRef, useState } from "react";
import { useBusyStore } from "../busy";
import { useLayoutStore } from "../layout/layoutStore";
import { shownCollections } from "../sidebarLists";
import { isDraftId } from "../tabs";
import { useTransferStore } from "../transfer";
import { useWorkspaceStore } from "../workspaceStore";
import { refocusWhenLost } from "./sidebarFocus";
import { AnchoredMenu, MenuItem, MoveToCollection } from "./SidebarMenus";
import { ConflictOriginLink } from "./ConflictOriginLink";
import { UndoButton } from "./UndoButton";
import { collectionLabel, statusLine, TITLE_PLACEHOLDER, titleFieldValue } from "./viewText";

const MENU_BUTTON = '.title-bar-menu button[aria-label="Note actions"]';
const EDITOR_SELECTOR = '[role="textbox"][aria-label="Note body"]';

export interface TitleBarProps {
  /** Whether the metadata panel is shown; the menu offers its toggle only when one is given. */
  metadataVisible?: boolean;
  onToggleMetadata?: () => void;
}

export function TitleBar({ metadataVisible = false, onToggleMetadata }: TitleBarProps) {
  const label = useWorkspaceStore(collectionLabel);
  const saveStatus = useWorkspaceStore((state) => statusLine(state).text);
  const saveFailed = useWorkspaceStore((state) => statusLine(state).failed);
  const saveBusyOrFailed = useWorkspaceStore(
    (state) => state.saveState === "saving" || state.saveState === "error",
  );
  // A long action takes the line while it runs, then its result for a while; an import's or
  // export's result too. Saving and save errors come first.
  const busy = useBusyStore((state) => (state.shown ? state.running : null));
  const busyResult = useBusyStore((state) => state.result);
  const transferNotice = useTransferStore((state) => state.notice);
  const notice =
    busy !== null
      ? { text: busy, failed: false, detail: null }
      : (transferNotice ?? (busyResult !== null ? { text: busyResult, failed: false, detail: null } : null));
  const shown = notice !== null && (busy !== null || !saveBusyOrFailed) ? notice : null;
  const status = shown?.text ?? saveStatus;
  const failed = shown?.failed ?? saveFailed;
  const hasActiveNote = useWorkspaceStore((state) => state.activeNote !== null);
  const isDraft = useWorkspaceStore((state) => isDraftId(state.activeNoteId));
  const draftTitle = useWorkspaceStore((state) => state.draftTitle);
  const activeNoteId = useWorkspaceStore((state) => state.activeNoteId);
  // The note whose title the user is typing; its title shows as typed until the field is left.
  const [typingIn, setTypingIn] = useState<string | null>(null);
  const setDraftTitle = useWorkspaceStore((state) => state.setDraftTitle);
  const flushActiveNote = useWorkspaceStore((state) => state.flushActiveNote);
  const deleteActiveNote = useWorkspaceStore((state) => state.deleteActiveNote);

  const moveNoteToCollection = useWorkspaceStore((state) => state.moveNoteToCollection);
  const collections = useWorkspaceStore((state) => state.collections);
  const menuCollections = useMemo(() => shownCollections(collections), [collections]);
  const primaryCollectionId = useWorkspaceStore((state) => state.activeNote?.primaryCollectionId ?? null);

  const [menu, setMenu] = useState({ open: false, fromKeyboard: false, moveOpen: false });
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  const titleInputRef = useRef<HTMLInputElement>(null);
  const closeMenu = useCallback(() => setMenu({ open: false, fromKeyboard: false, moveOpen: false }), []);

  return (
    <header className="title-bar">
      <div className="title-bar-main">
        <div className="title-bar-path">
          <span className="title-bar-hash" aria-hidden="true">
            #
          </span>
          <span className="title-bar-collection">{label}</span>
          <span className="title-bar-slash" aria-hidden="true">
            /
          </span>
          {hasActiveNote ? (
            <input
              ref={titleInputRef}
              className="title-input"
              aria-label="Note title"
              value={titleFieldValue(draftTitle, typingIn !== null && typingIn === activeNoteId)}
              placeholder={TITLE_PLACEHOLDER}
              spellCheck={false}
              onChange={(event) => {
                setTypingIn(activeNoteId);
                setDraftTitle(event.target.value);
              }}
              onBlur={() => {
                setTypingIn(null);
                void flushActiveNote();
              }}
            />
          ) : (
            <span className="title-input title-input-empty">Untitled</span>
          )}
        </div>
        <div
          className={failed ? "title-status title-status-error" : "title-status"}
          role="status"
          title={shown ? (shown.detail ?? shown.text) : undefined}
        >
          {status}
        </div>
        <UndoButton />
        <ConflictOriginLink />
      </div>
      <div className="title-bar-menu">
        <button
          ref={menuButtonRef}
          type="button"
          className="icon-button"
          aria-label="Note actions"
          aria-haspopup="menu"
          aria-expanded={menu.open}
          onClick={(event) =>
            setMenu((current) => ({ open: !current.open, fromKeyboard: event.detail === 0, moveOpen: false }))
          }
        >
          ...
        </button>
        {menu.open && (
          <AnchoredMenu
            anchor={menuButtonRef}
            placement="below-end"
            label="Note actions"
            focusFirst={menu.fromKeyboard}
            onDismiss={closeMenu}
            className="title-bar-actions"
          >
            {onToggleMetadata && (
              <MenuItem
                onChoose={() => {
                  closeMenu();
                  onToggleMetadata();
                  void refocusWhenLost(undefined, [".metadata-panel .icon-button", MENU_BUTTON]);
                }}
              >
                {metadataVisible ? "Hide metadata" : "Show metadata"}
              </MenuItem>
            )}
            {hasActiveNote && !isDraft && activeNoteId !== null && (
              <MoveToCollection
                collections={menuCollections}
                currentCollectionId={primaryCollectionId}
                open={menu.moveOpen}
                onToggle={() => setMenu((current) => ({ ...current, moveOpen: !current.moveOpen }))}
                onMove={(collectionId) => {
                  closeMenu();
                  void refocusWhenLost(moveNoteToCollection(activeNoteId, collectionId), [EDITOR_SELECTOR]);
                }}
                onDismiss={closeMenu}
              />
            )}
            {hasActiveNote && (
              <MenuItem
                onChoose={() => {
                  closeMenu();
                  // A draft's syntax mode is kept and stored with its first save.
                  useLayoutStore.getState().openDialog("syntaxPicker");
                }}
              >
                Set Syntax
              </MenuItem>
            )}
            {hasActiveNote && (
              <MenuItem
                onChoose={() => {
                  closeMenu();
                  // The title is renamed where it is shown; leaving the field stores it.
                  requestAnimationFrame(() => {
                    titleInputRef.current?.focus();
                    titleInputRef.current?.select();
                  });
                }}
              >
                Rename
              </MenuItem>
            )}
            {hasActiveNote && (
              <MenuItem
                danger
                onChoose={() => {
                  closeMenu();
                  void refocusWhenLost(deleteActiveNote(), [EDITOR_SELECTOR, MENU_BUTTON]);
                }}
              >
                {isDraft ? "Discard draft" : "Delete"}
              </MenuItem>
            )}
          </AnchoredMenu>
        )}
      </div>
    </header>
  );
}
