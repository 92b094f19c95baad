// The page's keyboard shortcuts: one handler on the window that sees every key press before any
// element does (the editor included) and consumes the presses it acts on.

import { useLayoutStore } from "./layout/layoutStore";
import { requestNewNote } from "./newNoteRequests";
import { useViewSettings } from "./viewSettings";
import { useWorkspaceStore } from "./workspaceStore";

/** The parts of a key press the shortcuts look at. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

export type Shortcut =
  | { kind: "fontSize" | "zoom"; change: 1 | -1 | 0 }
  | { kind: "openSearch" | "toggleMetadata" | "toggleSidebar" | "newNote" | "closeTab" }
  | { kind: "cycleTab"; step: 1 | -1 }
  | { kind: "selectTab"; position: number }
  /** Consumed without doing anything. */
  | { kind: "ignore" };

const PLUS_CODES = new Set(["Equal", "NumpadAdd"]);
const MINUS_CODES = new Set(["Minus", "NumpadSubtract"]);

/** +1, -1 or 0 (reset) for the size keys, matched by physical key or produced character; else null. */
function sizeChange(press: KeyPress): 1 | -1 | 0 | null {
  if (PLUS_CODES.has(press.code) || press.key === "=" || press.key === "+") return 1;
  if (MINUS_CODES.has(press.code) || press.key === "-" || press.key === "_") return -1;
  if (press.code === "Numpad0" || (!press.shiftKey && (press.code === "Digit0" || press.key === "0")))
    return 0;
  return null;
}

/**
 * Whether the press is the Tab key: by its name, or by its physical key when it has no name (GTK
 * sends Shift+Tab as ISO_Left_Tab, which the page sees as "Unidentified").
 */
function isTabKey(press: KeyPress): boolean {
  return press.key === "Tab" || (press.code === "Tab" && press.key === "Unidentified");
}

/** The rows that do not repeat, but for tab cycling: new note, close tab, tab positions. */
function tabRow(press: KeyPress, letter: string): Shortcut | null {
  if (isTabKey(press)) return { kind: "cycleTab", step: press.shiftKey ? -1 : 1 };
  if (press.shiftKey) return null;
  if (letter === "t") return { kind: "newNote" };
  if (letter === "w") return { kind: "closeTab" };
  if (/^[1-9]$/.test(press.key)) return { kind: "selectTab", position: Number(press.key) };
  return null;
}

/**
 * The shortcut a press triggers, checking the table from top to bottom, or null when the press is
 * left alone (during composition, with Alt, without Ctrl or Command, or matching no row).
 */
export function shortcutFor(press: KeyPress, inEditor: boolean): Shortcut | null {
  if (press.isComposing || press.altKey || !(press.ctrlKey || press.metaKey)) return null;
  const change = sizeChange(press);
  if (change !== null) return { kind: inEditor ? "fontSize" : "zoom", change };
  const letter = press.key.length === 1 ? press.key.toLowerCase() : "";
  if (letter === "k" && !press.shiftKey) return { kind: "openSearch" };
  if (letter === "b") return { kind: press.shiftKey ? "toggleMetadata" : "toggleSidebar" };
  const row = tabRow(press, letter);
  if (row !== null && press.repeat && row.kind !== "cycleTab") return { kind: "ignore" };
  return row;
}

/**
 * Tracks the keys that changed the editor font size while they are held, so that the font size
 * changes once per press while the page zoom repeats with the key.
 */
export class ShortcutKeys {
  private readonly heldFontKeys = new Set<string>();

  /** What to do with a key-down: a shortcut to run (possibly "ignore"), or null to leave it alone. */
  keyDown(press: KeyPress, inEditor: boolean): Shortcut | null {
    const id = keyId(press);
    if (press.repeat && inEditor && this.heldFontKeys.has(id)) return { kind: "ignore" };
    const shortcut = shortcutFor(press, inEditor);
    if (shortcut?.kind === "fontSize") this.heldFontKeys.add(id);
    return shortcut;
  }

  keyUp(press: Pick<KeyPress, "key" | "code">): void {
    this.heldFontKeys.delete(keyId(press));
  }

  /** Forgets every held key (the window lost the focus). */
  releaseAll(): void {
    this.heldFontKeys.clear();
  }
}

const keyId = (press: Pick<KeyPress, "key" | "code">) => press.code || press.key;

/**
 * The pinned tab `step` places from the active one, wrapping around; counted from the first tab
 * when the active note is not pinned. Null with fewer than two pinned tabs.
 */
export function cycledTabId(
  openNoteIds: readonly string[],
  activeId: string | null,
  step: 1 | -1,
): string | null {
  if (openNoteIds.length < 2) return null;
  const from = activeId === null ? -1 : openNoteIds.indexOf(activeId);
  const start = from < 0 ? 0 : from;
  return openNoteIds[(start + step + openNoteIds.length) % openNoteIds.length];
}

/** Runs a shortcut against the page's stores. */
export function runShortcut(shortcut: Shortcut): void {
  const settings = useViewSettings.getState();
  const layout = useLayoutStore.getState();
  const workspace = useWorkspaceStore.getState();
  switch (shortcut.kind) {
    case "fontSize":
      if (shortcut.change === 0) settings.resetFontSize();
      else settings.changeFontSize(shortcut.change);
      return;
    case "zoom":
      if (shortcut.change === 0) settings.resetZoom();
      else settings.changeZoom(shortcut.change);
      return;
    case "openSearch":
      layout.openDialog("search");
      return;
    case "toggleMetadata":
      layout.toggleMetadata();
      return;
    case "toggleSidebar":
      layout.toggleSidebar();
      return;
    case "newNote":
      requestNewNote(() => useWorkspaceStore.getState().createNote());
      return;
    case "closeTab":
      if (workspace.activeNoteId !== null) void workspace.closeNoteTab(workspace.activeNoteId);
      return;
    case "cycleTab": {
      const id = cycledTabId(workspace.openNoteIds, workspace.activeNoteId, shortcut.step);
      if (id !== null) void workspace.selectNote(id);
      return;
    }
    case "selectTab": {
      const id = workspace.openNoteIds[shortcut.position - 1];
      if (id !== undefined) void workspace.selectNote(id);
      return;
    }
    case "ignore":
      return;
  }
}

/** The area whose presses count as made in the editor. */
export const EDITOR_AREA_SELECTOR = ".editor-area";

function madeInEditor(event: KeyboardEvent): boolean {
  const target = event.target instanceof Element ? event.target : document.activeElement;
  return target?.closest(EDITOR_AREA_SELECTOR) != null;
}

/** Installs the window's shortcut handler; returns a function that removes it. */
export function installShortcuts(): () => void {
  const keys = new ShortcutKeys();
  const onKeyDown = (event: KeyboardEvent) => {
    const shortcut = keys.keyDown(event, madeInEditor(event));
    if (shortcut === null) return;
    event.preventDefault();
    event.stopPropagation();
    runShortcut(shortcut);
  };
  const onKeyUp = (event: KeyboardEvent) => keys.keyUp(event);
  const onBlur = () => keys.releaseAll();
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onKeyUp, true);
  window.addEventListener("blur", onBlur);
  return () => {
    window.removeEventListener("keydown", onKeyDown, true);
    window.removeEventListener("keyup", onKeyUp, true);
    window.removeEventListener("blur", onBlur);
  };
}
