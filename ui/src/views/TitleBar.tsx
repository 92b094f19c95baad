// The bar above the tab strip: where the active note lives, its editable title, its save status,
// and the "..." menu.

import { useCallback, useRef, useState } from "react";
import { isDraftId } from "../tabs";
import { useTransferStore } from "../transfer";
import { useWorkspaceStore } from "../workspaceStore";
import { useDismiss } from "./useDismiss";
import { collectionLabel, statusLine } from "./viewText";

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
  // An import's or export's result takes the line for a while; saving and save errors come first.
  const notice = useTransferStore((state) => state.notice);
  const shown = notice !== null && !saveBusyOrFailed ? notice : null;
  const status = shown?.text ?? saveStatus;
  const failed = shown?.failed ?? saveFailed;
  const hasActiveNote = useWorkspaceStore((state) => state.activeNote !== null);
  const isDraft = useWorkspaceStore((state) => isDraftId(state.activeNoteId));
  const draftTitle = useWorkspaceStore((state) => state.draftTitle);
  const setDraftTitle = useWorkspaceStore((state) => state.setDraftTitle);
  const flushActiveNote = useWorkspaceStore((state) => state.flushActiveNote);
  const deleteActiveNote = useWorkspaceStore((state) => state.deleteActiveNote);

  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  useDismiss(menuOpen, menuRef, closeMenu);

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
              className="title-input"
              aria-label="Note title"
              value={draftTitle}
              placeholder="Untitled"
              spellCheck={false}
              onChange={(event) => setDraftTitle(event.target.value)}
              onBlur={() => void flushActiveNote()}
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
      </div>
      <div className="title-bar-menu" ref={menuRef}>
        <button
          type="button"
          className="icon-button"
          aria-label="Note actions"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
        >
          ...
        </button>
        {menuOpen && (
          <div className="menu" role="menu">
            {onToggleMetadata && (
              <button
                type="button"
                role="menuitem"
                className="menu-item"
                onClick={() => {
                  closeMenu();
                  onToggleMetadata();
                }}
              >
                {metadataVisible ? "Hide metadata" : "Show metadata"}
              </button>
            )}
            {hasActiveNote && (
              <button
                type="button"
                role="menuitem"
                className="menu-item menu-item-danger"
                onClick={() => {
                  closeMenu();
                  void deleteActiveNote();
                }}
              >
                {isDraft ? "Discard draft" : "Delete"}
              </button>
            )}
          </div>
        )}
      </div>
    </header>
  );
}
