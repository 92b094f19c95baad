// The workspace's own state: which side columns are collapsed, their stored widths, and which of
// the three dialogs (search panel, syntax picker, theme picker) is open. At most one dialog is open;
// opening one closes the others, and each opening raises the dialog's focus counter so that it
// takes the focus again even when it was already open.

import { create } from "zustand";
import { pageStorage, writeStored } from "../viewSettings";
import {
  METADATA_DEFAULT,
  METADATA_MAX,
  METADATA_MIN,
  METADATA_WIDTH_KEY,
  SIDEBAR_DEFAULT,
  SIDEBAR_MAX,
  SIDEBAR_MIN,
  SIDEBAR_WIDTH_KEY,
  readWidth,
} from "./columns";

export type DialogName = "search" | "syntaxPicker" | "themePicker";

export interface LayoutState {
  sidebarCollapsed: boolean;
  metadataCollapsed: boolean;
  sidebarWidth: number;
  metadataWidth: number;
  /** The open dialog, if any. */
  dialog: DialogName | null;
  /** Raised by every opening of the dialog of that name. */
  focusSignals: Record<DialogName, number>;
}

export interface LayoutActions {
  toggleSidebar(): void;
  toggleMetadata(): void;
  /** Stores a side column's width (already held and rounded by the caller's rules). */
  setSidebarWidth(width: number): void;
  setMetadataWidth(width: number): void;
  openDialog(name: DialogName): void;
  /** Closes the dialog of that name when it is the open one. */
  closeDialog(name: DialogName): void;
}

function readStoredWidth(key: string, min: number, max: number, fallback: number): number {
  let raw: string | null = null;
  try {
    raw = pageStorage()?.getItem(key) ?? null;
  } catch {
    // Unreadable storage reads as the default.
  }
  return readWidth(raw, min, max, fallback);
}

/** The state a page starts with: sidebar expanded, metadata panel collapsed, no dialog. */
export function initialLayout(): LayoutState {
  return {
    sidebarCollapsed: false,
    metadataCollapsed: true,
    sidebarWidth: readStoredWidth(SIDEBAR_WIDTH_KEY, SIDEBAR_MIN, SIDEBAR_MAX, SIDEBAR_DEFAULT),
    metadataWidth: readStoredWidth(METADATA_WIDTH_KEY, METADATA_MIN, METADATA_MAX, METADATA_DEFAULT),
    dialog: null,
    focusSignals: { search: 0, syntaxPicker: 0, themePicker: 0 },
  };
}

export const useLayoutStore = create<LayoutState & LayoutActions>()((set, get) => ({
  ...initialLayout(),
  toggleSidebar: () => set((state) => ({ sidebarCollapsed: !state.sidebarCollapsed })),
  toggleMetadata: () => set((state) => ({ metadataCollapsed: !state.metadataCollapsed })),
  setSidebarWidth: (width) => {
    if (get().sidebarWidth === width) return;
    set({ sidebarWidth: width });
    writeStored(SIDEBAR_WIDTH_KEY, width);
  },
  setMetadataWidth: (width) => {
    if (get().metadataWidth === width) return;
    set({ metadataWidth: width });
    writeStored(METADATA_WIDTH_KEY, width);
  },
  openDialog: (name) =>
    set((state) => ({
      dialog: name,
      focusSignals: { ...state.focusSignals, [name]: state.focusSignals[name] + 1 },
    })),
  closeDialog: (name) => set((state) => (state.dialog === name ? { dialog: null } : {})),
}));
