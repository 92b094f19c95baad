// The workspace: the sidebar, the note area (title bar, tab strip, editor) and the metadata panel
// side by side, with draggable boundaries between them and the window's keyboard shortcuts.

import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { NoteEditor } from "../editor/NoteEditor";
import {
  columnWidths,
  dragWidth,
  METADATA_MAX,
  METADATA_MIN,
  SIDEBAR_MAX,
  SIDEBAR_MIN,
  type DragStart,
} from "../layout/columns";
import { useLayoutStore } from "../layout/layoutStore";
import { installShortcuts } from "../shortcuts";
import { useViewSettings } from "../viewSettings";
import { MetadataPanel } from "./MetadataPanel";
import { SettingsMenu } from "./SettingsMenu";
import { Sidebar } from "./Sidebar";
import { TabStrip } from "./TabStrip";
import { TitleBar } from "./TitleBar";

export interface WorkspaceProps {
  /** Rows of other features, drawn at the bottom of the settings menu. */
  settingsMenuRows?: ReactNode;
}

/** How far one arrow key press moves a focused boundary. */
const KEYBOARD_STEP = 16;

const layoutActions = () => useLayoutStore.getState();
const toggleSidebar = () => layoutActions().toggleSidebar();
const toggleMetadata = () => layoutActions().toggleMetadata();
const openSearch = () => layoutActions().openDialog("search");
const openSyntaxPicker = () => layoutActions().openDialog("syntaxPicker");

export function Workspace({ settingsMenuRows }: WorkspaceProps) {
  const layout = useLayoutStore(
    useShallow(({ sidebarCollapsed, metadataCollapsed, sidebarWidth, metadataWidth }) => ({
      sidebarCollapsed,
      metadataCollapsed,
      sidebarWidth,
      metadataWidth,
    })),
  );
  const showCollectionCounts = useViewSettings((state) => state.showCollectionCounts);
  const workspaceRef = useRef<HTMLDivElement>(null);
  const workspaceWidth = useElementWidth(workspaceRef);
  const widths = columnWidths({ ...layout, workspaceWidth });
  // The panel's width while open; a closing panel keeps it, so its text never reflows.
  const panelWidth = columnWidths({ ...layout, workspaceWidth, metadataCollapsed: false }).metadata;
  const [dragging, setDragging] = useState(false);

  useEffect(() => installShortcuts(), []);

  const renderSettingsMenu = useCallback(
    (close: () => void) => (
      <SettingsMenu
        onOpenThemePicker={() => {
          close();
          layoutActions().openDialog("themePicker");
        }}
      >
        {settingsMenuRows}
      </SettingsMenu>
    ),
    [settingsMenuRows],
  );

  /** The drag record for a boundary as the columns stand now. */
  const dragStart = (side: DragStart["side"], pointerX: number): DragStart | null => {
    const width = workspaceRef.current?.offsetWidth;
    if (!width) return null;
    return {
      side,
      workspaceWidth: width,
      sidebarCollapsed: layout.sidebarCollapsed,
      metadataCollapsed: layout.metadataCollapsed,
      sidebarWidth: widths.sidebar,
      metadataWidth: widths.metadata,
      pointerX,
    };
  };
  const resize = (drag: DragStart, pointerX: number) => {
    const width = dragWidth(drag, pointerX);
    if (drag.side === "sidebar") layoutActions().setSidebarWidth(width);
    else layoutActions().setMetadataWidth(width);
  };

  return (
    <div ref={workspaceRef} className={dragging ? "workspace workspace-resizing" : "workspace"}>
      <div className="workspace-column workspace-sidebar" style={{ width: widths.sidebar }}>
        <MemoSidebar
          collapsed={layout.sidebarCollapsed}
          onToggleCollapsed={toggleSidebar}
          onOpenSearch={openSearch}
          onOpenSyntaxPicker={openSyntaxPicker}
          showCollectionCounts={showCollectionCounts}
          renderSettingsMenu={renderSettingsMenu}
        />
      </div>
      <ColumnBoundary
        label="Resize sidebar"
        active={!layout.sidebarCollapsed}
        value={widths.sidebar}
        range={[SIDEBAR_MIN, SIDEBAR_MAX]}
        start={(x) => dragStart("sidebar", x)}
        resize={resize}
        onDragging={setDragging}
      />
      <NoteArea metadataVisible={!layout.metadataCollapsed} />
      <ColumnBoundary
        label="Resize metadata panel"
        active={!layout.metadataCollapsed}
        lineWhenInactive={false}
        value={widths.metadata}
        range={[METADATA_MIN, METADATA_MAX]}
        start={(x) => dragStart("metadata", x)}
        resize={resize}
        onDragging={setDragging}
      />
      <aside
        className="workspace-column workspace-metadata"
        style={{ width: widths.metadata }}
        aria-label="Metadata"
        data-collapsed={layout.metadataCollapsed ? "" : undefined}
      >
        {/* The panel keeps its open width while the column opens and closes, so its text never reflows. */}
        <div className="workspace-metadata-inner" style={{ width: panelWidth }}>
          <MetadataPanel onCollapse={toggleMetadata} />
        </div>
      </aside>
    </div>
  );
}

const MemoSidebar = memo(Sidebar);

/** The middle column: title bar, tab strip and editor. Only redrawn when its own inputs change. */
export const NoteArea = memo(function NoteArea({ metadataVisible }: { metadataVisible: boolean }) {
  const settings = useViewSettings(
    useShallow(({ showIndentGuides, showMinimap, editorFontSize }) => ({
      showIndentGuides,
      showMinimap,
      editorFontSize,
    })),
  );
  return (
    <main className="note-area">
      <TitleBar metadataVisible={metadataVisible} onToggleMetadata={toggleMetadata} />
      <TabStrip />
      <div className="editor-area">
        <NoteEditor
          showIndentGuides={settings.showIndentGuides}
          showMinimap={settings.showMinimap}
          fontSize={settings.editorFontSize}
        />
      </div>
    </main>
  );
});

interface ColumnBoundaryProps {
  label: string;
  /** False while the neighbouring column is collapsed: the grab area goes. */
  active: boolean;
  /** Whether the line stays while inactive (beside the sidebar's rail, not at the window's edge). */
  lineWhenInactive?: boolean;
  /** The column's width and its range, for assistive technology. */
  value: number;
  range: [number, number];
  start(pointerX: number): DragStart | null;
  resize(drag: DragStart, pointerX: number): void;
  onDragging(dragging: boolean): void;
}

/** A 1 px line between two columns, with a wider grab area for dragging and arrow keys. */
function ColumnBoundary(props: ColumnBoundaryProps) {
  const { label, active, value, range, start, resize, onDragging, lineWhenInactive = true } = props;
  const dragRef = useRef<DragStart | null>(null);
  const end = (element: HTMLElement, pointerId: number) => {
    if (dragRef.current === null) return;
    dragRef.current = null;
    if (element.hasPointerCapture(pointerId)) element.releasePointerCapture(pointerId);
    document.body.classList.remove("is-resizing-columns");
    onDragging(false);
  };
  if (!active) {
    const classes = lineWhenInactive ? "column-boundary" : "column-boundary column-boundary-hidden";
    return <div className={classes} aria-hidden="true" />;
  }
  return (
    <div
      className="column-boundary column-boundary-active"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={value}
      aria-valuemin={range[0]}
      aria-valuemax={range[1]}
      tabIndex={0}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        const drag = start(event.clientX);
        if (drag === null) return;
        event.preventDefault();
        dragRef.current = drag;
        event.currentTarget.setPointerCapture(event.pointerId);
        document.body.classList.add("is-resizing-columns");
        onDragging(true);
      }}
      onPointerMove={(event) => {
        if (dragRef.current !== null) resize(dragRef.current, event.clientX);
      }}
      onPointerUp={(event) => end(event.currentTarget, event.pointerId)}
      onPointerCancel={(event) => end(event.currentTarget, event.pointerId)}
      onLostPointerCapture={(event) => end(event.currentTarget, event.pointerId)}
      onKeyDown={(event) => {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        event.preventDefault();
        const drag = start(0);
        // The boundary moves as if dragged by one step.
        if (drag !== null) resize(drag, event.key === "ArrowRight" ? KEYBOARD_STEP : -KEYBOARD_STEP);
      }}
    />
  );
}

/** The element's width, measured before the first paint and followed on every resize; null until known. */
function useElementWidth(ref: React.RefObject<HTMLElement | null>): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    setWidth(element.offsetWidth);
    const observer = new ResizeObserver(([entry]) => setWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}
