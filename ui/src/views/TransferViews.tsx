// The views of import and export: the settings menu's "Export notes…" row (in the desktop shell
// only, where the system's folder chooser is) and the hint over the window while files are
// dragged over it.

import { isInShell } from "../bridge";
import { useTransferStore } from "../transfer";

export const EXPORT_EXPLANATION = "Save every note as a Markdown, text or code file";

export function ExportRow() {
  const busy = useTransferStore((state) => state.busy);
  const lastExport = useTransferStore((state) => state.lastExport);
  const exportNotes = useTransferStore((state) => state.exportNotes);
  if (!isInShell()) return null;
  const explanation = busy === "export" ? "Choose a folder…" : (lastExport?.text ?? EXPORT_EXPLANATION);
  return (
    <div className="settings-row export-row">
      <button
        type="button"
        role="menuitem"
        className="settings-row-button export-row-button"
        disabled={busy !== null}
        onClick={() => void exportNotes()}
      >
        <span className="settings-text">
          <span className="settings-title">Export notes…</span>
          <span
            className={lastExport?.failed ? "settings-explanation export-row-error" : "settings-explanation"}
            title={explanation}
          >
            {explanation}
          </span>
        </span>
      </button>
    </div>
  );
}

export function DropHint() {
  const visible = useTransferStore((state) => state.dropHint);
  if (!visible) return null;
  return (
    <div className="drop-hint" aria-hidden="true">
      <div className="drop-hint-card">Drop files or folders to import them as notes</div>
    </div>
  );
}
