// The sidebar beside the note area (title bar, tab strip and editor, with a slim footer that
// reaches the syntax picker). The three-column workspace replaces this layout as a whole.

import { useState } from "react";
import { NoteEditor } from "../editor/NoteEditor";
import { languageLabel } from "../syntaxModes";
import type { ViewSettings } from "../viewSettings";
import { useWorkspaceStore } from "../workspaceStore";
import { Sidebar } from "./Sidebar";
import { TabStrip } from "./TabStrip";
import { TitleBar } from "./TitleBar";

export interface LayoutProps {
  settings: ViewSettings;
  onOpenSyntaxPicker: () => void;
  onOpenSearch: () => void;
}

const SIDEBAR_WIDTH = 286;
const COLLAPSED_SIDEBAR_WIDTH = 72;

export function PlainLayout({ settings, onOpenSyntaxPicker, onOpenSearch }: LayoutProps) {
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  const language = useWorkspaceStore((state) => languageLabel(state.draftLanguage));
  const hasActiveNote = useWorkspaceStore((state) => state.activeNote !== null);
  return (
    <div className="workspace workspace-plain">
      <div
        className="sidebar-column"
        style={{ width: sidebarCollapsed ? COLLAPSED_SIDEBAR_WIDTH : SIDEBAR_WIDTH }}
      >
        <Sidebar
          collapsed={sidebarCollapsed}
          onToggleCollapsed={() => setSidebarCollapsed((collapsed) => !collapsed)}
          onOpenSearch={onOpenSearch}
          onOpenSyntaxPicker={onOpenSyntaxPicker}
          showCollectionCounts={settings.showCollectionCounts}
        />
      </div>
      <section className="note-area">
        <TitleBar />
        <TabStrip />
        <div className="editor-area">
          <NoteEditor
            showIndentGuides={settings.showIndentGuides}
            showMinimap={settings.showMinimap}
            fontSize={settings.editorFontSize}
          />
        </div>
        <footer className="note-footer">
          <button
            type="button"
            className="footer-button"
            disabled={!hasActiveNote}
            title="Set Syntax"
            onClick={onOpenSyntaxPicker}
          >
            {language}
          </button>
        </footer>
      </section>
    </div>
  );
}
