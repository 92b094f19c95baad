// The sidebar's pop-up menus and its in-place rename input. A menu is drawn over the page (so the
// scrolling list never clips it) next to the button that opened it, and closes on Escape, on a
// pointer press outside it and its button, and on a second press of that button.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { collectionDisplayName } from "../helpers";
import type { CollectionSummary } from "../records";
import { menuPosition, type MenuPlacement } from "./menuGeometry";

export interface AnchoredMenuProps {
  /** The button that opened the menu; presses on it belong to the button, not to "outside". */
  anchor: RefObject<HTMLElement | null>;
  placement: MenuPlacement;
  label: string;
  onDismiss(): void;
  /** Put the focus on the first item (the menu was opened from the keyboard). */
  focusFirst?: boolean;
  className?: string;
  children: ReactNode;
}

export function AnchoredMenu({
  anchor,
  placement,
  label,
  onDismiss,
  focusFirst,
  className,
  children,
}: AnchoredMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const dismissRef = useRef(onDismiss);
  useEffect(() => {
    dismissRef.current = onDismiss;
  });

  useLayoutEffect(() => {
    const place = () => {
      const button = anchor.current;
      const menu = menuRef.current;
      if (!button || !menu) return;
      const rect = button.getBoundingClientRect();
      setPosition(
        menuPosition(
          placement,
          { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom },
          { width: menu.offsetWidth, height: menu.offsetHeight },
          { width: window.innerWidth, height: window.innerHeight },
        ),
      );
    };
    place();
    // Unfolding a list inside the menu changes its size.
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    if (menuRef.current) observer?.observe(menuRef.current);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [anchor, placement]);

  // Once the menu is placed and shown: a hidden element cannot take the focus.
  const placed = position !== null;
  useEffect(() => {
    if (focusFirst && placed) menuItems(menuRef.current)[0]?.focus();
  }, [focusFirst, placed]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      const focusWasInside = menuRef.current?.contains(document.activeElement) ?? false;
      dismissRef.current();
      if (focusWasInside) anchor.current?.focus();
    };
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (menuRef.current?.contains(target) || anchor.current?.contains(target)) return;
      dismissRef.current();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onPointer, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onPointer, true);
    };
  }, [anchor]);

  return createPortal(
    <div
      ref={menuRef}
      className={className ? `menu menu-anchored ${className}` : "menu menu-anchored"}
      role="menu"
      aria-label={label}
      style={
        position ? { left: position.left, top: position.top } : { left: 0, top: 0, visibility: "hidden" }
      }
      onKeyDown={(event) => {
        // Up and Down walk the items, as in any desktop menu.
        if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
        const items = menuItems(menuRef.current);
        if (items.length === 0) return;
        event.preventDefault();
        const at = items.indexOf(document.activeElement as HTMLElement);
        const step = event.key === "ArrowDown" ? 1 : -1;
        const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
        items[next].focus();
      }}
    >
      {children}
    </div>,
    document.body,
  );
}

/** The items of a menu that can take the focus, in order. */
function menuItems(menu: HTMLElement | null): HTMLElement[] {
  if (!menu) return [];
  return [...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')].filter(
    (item) => !(item as HTMLButtonElement).disabled,
  );
}

export interface MenuItemProps {
  onChoose(): void;
  danger?: boolean;
  disabled?: boolean;
  /** A short mark on the right of the item (">", "Current"). */
  mark?: ReactNode;
  expanded?: boolean;
  children: ReactNode;
}

export function MenuItem({ onChoose, danger, disabled, mark, expanded, children }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      aria-expanded={expanded}
      disabled={disabled}
      className={danger ? "menu-item menu-item-danger" : "menu-item"}
      onClick={onChoose}
    >
      <span className="menu-item-label">{children}</span>
      {mark !== undefined && <span className="menu-item-mark">{mark}</span>}
    </button>
  );
}

export interface NoteMenuProps {
  anchor: RefObject<HTMLElement | null>;
  focusFirst: boolean;
  /** The note's current primary collection. */
  currentCollectionId: string | null;
  collections: readonly CollectionSummary[];
  moveOpen: boolean;
  onToggleMove(): void;
  onMove(collectionId: string): void;
  onSetSyntax(): void;
  onRename(): void;
  onDelete(): void;
  onDismiss(): void;
}

export function NoteMenu(props: NoteMenuProps) {
  const { collections, currentCollectionId, moveOpen } = props;
  return (
    <AnchoredMenu
      anchor={props.anchor}
      placement="below-end"
      label="Note actions"
      focusFirst={props.focusFirst}
      onDismiss={props.onDismiss}
      className="sidebar-menu"
    >
      <MoveToCollection
        collections={collections}
        currentCollectionId={currentCollectionId}
        open={moveOpen}
        onToggle={props.onToggleMove}
        onMove={props.onMove}
        onDismiss={props.onDismiss}
      />
      <MenuItem onChoose={props.onSetSyntax}>Set Syntax</MenuItem>
      <MenuItem onChoose={props.onRename}>Rename</MenuItem>
      <MenuItem onChoose={props.onDelete} danger>
        Delete
      </MenuItem>
    </AnchoredMenu>
  );
}

export interface MoveToCollectionProps {
  collections: readonly CollectionSummary[];
  /** The note's current primary collection, marked "Current". */
  currentCollectionId: string | null;
  open: boolean;
  onToggle(): void;
  onMove(collectionId: string): void;
  onDismiss(): void;
}

/** "Move to collection" and, while unfolded, the collections to choose from. */
export function MoveToCollection(props: MoveToCollectionProps) {
  const { collections, currentCollectionId, open } = props;
  return (
    <>
      <MenuItem onChoose={props.onToggle} mark={open ? "<" : ">"} expanded={open}>
        Move to collection
      </MenuItem>
      {open && (
        <div className="menu-sublist" role="group" aria-label="Move to collection">
          {collections.map((collection) => {
            const name = collectionDisplayName(collection.id, collection.name, "Untitled collection");
            const current = collection.id === currentCollectionId;
            return (
              <button
                key={collection.id}
                type="button"
                role="menuitemradio"
                aria-checked={current}
                className="menu-item menu-item-nested"
                title={name}
                onClick={() => (current ? props.onDismiss() : props.onMove(collection.id))}
              >
                <span className="menu-item-label">{name}</span>
                {current && <span className="menu-item-mark">Current</span>}
              </button>
            );
          })}
        </div>
      )}
    </>
  );
}

export interface RenameInputProps {
  initial: string;
  label: string;
  /** Called once, with the input as it stands, when Enter is pressed or the input is left. */
  onCommit(value: string): void;
  onCancel(): void;
}

/** A text input in place of a row's name, focused with its text selected. */
export function RenameInput({ initial, label, onCommit, onCancel }: RenameInputProps) {
  const [value, setValue] = useState(initial);
  const inputRef = useRef<HTMLInputElement>(null);
  const doneRef = useRef(false);

  useEffect(() => {
    const input = inputRef.current;
    input?.focus();
    input?.select();
  }, []);

  const finish = (commit: boolean) => {
    if (doneRef.current) return;
    doneRef.current = true;
    if (commit) onCommit(value);
    else onCancel();
  };

  return (
    <input
      ref={inputRef}
      className="sidebar-rename"
      aria-label={label}
      value={value}
      spellCheck={false}
      onChange={(event) => setValue(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter" && !event.nativeEvent.isComposing) {
          event.preventDefault();
          finish(true);
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}
