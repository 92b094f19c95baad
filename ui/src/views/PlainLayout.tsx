// The note area on its own: title bar, tab strip and editor filling the window, with a slim footer
// that reaches the syntax picker. The three-column workspace replaces this layout as a whole.

import { NoteEditor } from "../editor/NoteEditor";
import { languageLabel } from "../syntaxModes";
import type { ViewSettings } from "../viewSettings";
import { useWorkspaceStore } from "../workspaceStore";
import { TabStrip } from "./TabStrip";
import { TitleBar } from "./TitleBar";

export interface LayoutProps {
  settings: ViewSettings;
  onOpenSyntaxPicker: () => void;
}

export function PlainLayout({ settings, onOpenSyntaxPicker }: LayoutProps) {
  const language = useWorkspaceStore((state) => languageLabel(state.draftLanguage));
  const hasActiveNote = useWorkspaceStore((state) => state.activeNote !== null);
  return (
    <div className="workspace workspace-plain">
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
