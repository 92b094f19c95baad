// The widths of the workspace's three columns (sidebar, note area, metadata panel) and of a side
// column while its boundary is dragged. Pure: the workspace view measures and draws.

import { readNumber } from "../viewSettings";

export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 420;
export const SIDEBAR_DEFAULT = 286;
export const SIDEBAR_COLLAPSED = 72;
export const METADATA_MIN = 260;
export const METADATA_MAX = 420;
export const METADATA_DEFAULT = 320;
export const NOTE_AREA_MIN = 460;
/** The note area's minimum plus the 1 px of each of the two boundaries. */
const RESERVED = NOTE_AREA_MIN + 2;

export const SIDEBAR_WIDTH_KEY = "penwick:sidebar-width";
export const METADATA_WIDTH_KEY = "penwick:metadata-width";

const hold = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export interface ColumnState {
  /** The workspace's width, or null while it has not been measured. */
  workspaceWidth: number | null;
  sidebarCollapsed: boolean;
  metadataCollapsed: boolean;
  /** The stored widths. */
  sidebarWidth: number;
  metadataWidth: number;
}

export interface ColumnWidths {
  sidebar: number;
  metadata: number;
  /** What is left for the note area, never below `NOTE_AREA_MIN`. */
  noteArea: number;
}

/**
 * The drawn widths. Each side column keeps its stored width but gives way so that the note area
 * keeps its minimum, down to the column's own minimum (the sidebar first takes the stored metadata
 * width into account, the metadata panel then the sidebar's drawn width). Before the workspace has
 * been measured the stored widths are used as they are.
 */
export function columnWidths(state: ColumnState): ColumnWidths {
  const { workspaceWidth: total } = state;
  const storedMetadata = state.metadataCollapsed ? 0 : state.metadataWidth;
  let sidebar: number;
  if (state.sidebarCollapsed) sidebar = SIDEBAR_COLLAPSED;
  else if (total === null) sidebar = state.sidebarWidth;
  else
    sidebar = Math.min(state.sidebarWidth, hold(total - storedMetadata - RESERVED, SIDEBAR_MIN, SIDEBAR_MAX));

  let metadata: number;
  if (state.metadataCollapsed) metadata = 0;
  else if (total === null) metadata = state.metadataWidth;
  else metadata = Math.min(state.metadataWidth, hold(total - sidebar - RESERVED, METADATA_MIN, METADATA_MAX));

  const noteArea = total === null ? NOTE_AREA_MIN : Math.max(NOTE_AREA_MIN, total - sidebar - metadata - 2);
  return { sidebar, metadata, noteArea };
}

/** What a drag records when the pointer goes down on a boundary. */
export interface DragStart {
  side: "sidebar" | "metadata";
  workspaceWidth: number;
  sidebarCollapsed: boolean;
  metadataCollapsed: boolean;
  /** The side columns' widths when the drag began. */
  sidebarWidth: number;
  metadataWidth: number;
  pointerX: number;
}

/**
 * The new stored width of the dragged column for the pointer at `pointerX`: the width at the start
 * plus the movement (to the right for the sidebar, to the left for the metadata panel), held within
 * the column's range and rounded, and at most what leaves the note area its minimum.
 */
export function dragWidth(drag: DragStart, pointerX: number): number {
  const moved = pointerX - drag.pointerX;
  if (drag.side === "sidebar") {
    const wanted = Math.round(hold(drag.sidebarWidth + moved, SIDEBAR_MIN, SIDEBAR_MAX));
    const metadata = drag.metadataCollapsed ? 0 : drag.metadataWidth;
    return Math.min(wanted, hold(drag.workspaceWidth - metadata - RESERVED, SIDEBAR_MIN, SIDEBAR_MAX));
  }
  const wanted = Math.round(hold(drag.metadataWidth - moved, METADATA_MIN, METADATA_MAX));
  const sidebar = drag.sidebarCollapsed ? SIDEBAR_COLLAPSED : drag.sidebarWidth;
  return Math.min(wanted, hold(drag.workspaceWidth - sidebar - RESERVED, METADATA_MIN, METADATA_MAX));
}

/** A stored width, read as a view setting is: held within the column's range, whole pixels. */
export function readWidth(raw: string | null, min: number, max: number, fallback: number): number {
  return readNumber(raw, { min, max, decimals: 0, fallback });
}
