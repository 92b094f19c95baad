// A page that shows the real workspace views on a 5,000-line note with the minimap and indent
// guides on, and records for every keystroke how long its handling and its next frame took.

import { EditorView } from "@codemirror/view";
import { createRoot } from "react-dom/client";
import "../src/styles.css";
import { setInvoke } from "../src/api";
import type { NoteRecord } from "../src/records";
import { installThemeStyles } from "../src/themes";
import { useViewSettings } from "../src/viewSettings";
import { NoteArea } from "../src/views/Workspace";
import { draftRecord, useWorkspaceStore } from "../src/workspaceStore";

function sampleNote(lines: number): string {
  const out: string[] = [];
  for (let i = 0; out.length < lines; i++) {
    out.push(`def handler_${i}(request, context):`);
    out.push(`    """Handle request ${i} and return a response."""`);
    out.push(`    if request.kind == "update" and context.user is not None:`);
    out.push(`        for item in request.items:`);
    out.push(`            context.apply(item, weight=${i % 7}, reason="bench ${i}")`);
    out.push("");
    out.push(`    return {"status": "ok", "count": len(request.items), "id": ${i}}`);
    out.push("");
  }
  return out.slice(0, lines).join("\n");
}

// A backend that keeps notes in memory, so autosave runs its full course during the bench.
let stored: NoteRecord | null = null;
setInvoke(async <T,>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
  const input = args.input as { title: string; content: string; language: string } | undefined;
  if (command === "create_note" || command === "save_note") {
    const now = new Date().toISOString().replace(/\.\d+Z$/, "Z");
    stored = {
      ...draftRecord(stored?.id ?? "0190-bench-note", input!.title, input!.content, input!.language),
      updatedAt: now,
      createdAt: now,
    };
    return stored as T;
  }
  if (command === "list_notes") return [] as T;
  if (command === "list_collections") return [] as T;
  if (command === "get_note") return stored as T;
  return null as T;
});

// Switches for finding what a keystroke costs: ?guides=0&minimap=0&language=Plain%20Text
const options = new URLSearchParams(location.search);

const draft = draftRecord("draft:bench", "Bench", sampleNote(5000), options.get("language") ?? "Python");
useWorkspaceStore.setState({
  loadState: "ready",
  openNoteIds: [draft.id],
  activeNoteId: draft.id,
  activeNote: draft,
  editorSessionKey: 1,
  draftTitle: draft.title,
  draftContent: draft.content,
  draftLanguage: draft.language,
});

interface Sample {
  handler: number;
  frame: number;
}
const samples: Sample[] = [];
(window as unknown as { bench: unknown }).bench = {
  samples,
  /**
   * Applies `count` typed characters straight through the editor (no browser input) and gives the
   * time of each: the update with its listeners, then the editor's layout and layer drawing.
   */
  typeDirectly(count: number) {
    const view = EditorView.findFromDOM(document.querySelector<HTMLElement>(".cm-editor")!)!;
    const times: { update: number; measure: number }[] = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      const at = view.state.selection.main.head;
      view.dispatch({
        changes: { from: at, insert: "x" },
        selection: { anchor: at + 1 },
        userEvent: "input.type",
      });
      const updated = performance.now();
      (view as unknown as { measure(): void }).measure();
      void document.body.offsetHeight;
      times.push({ update: updated - start, measure: performance.now() - updated });
    }
    return times;
  },
  /** Puts the caret at the end of a line and scrolls it into view. */
  placeCursor(lineNumber: number) {
    const view = EditorView.findFromDOM(document.querySelector<HTMLElement>(".cm-editor")!)!;
    const line = view.state.doc.line(lineNumber);
    view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
    view.focus();
  },
};

let pendingStart: number | null = null;
window.addEventListener(
  "keydown",
  () => {
    pendingStart = performance.now();
  },
  true,
);
useWorkspaceStore.subscribe((state, previous) => {
  if (state.draftContent === previous.draftContent || pendingStart === null) return;
  const start = pendingStart;
  pendingStart = null;
  // The handling ends with the microtasks of the callback that applied the keystroke; the frame
  // after it holds the editor's measuring and the layers' drawing.
  queueMicrotask(() => {
    const handled = performance.now();
    requestAnimationFrame(() =>
      setTimeout(() => samples.push({ handler: handled - start, frame: performance.now() - start })),
    );
  });
});

installThemeStyles();
useViewSettings.setState({
  showIndentGuides: options.get("guides") !== "0",
  showMinimap: options.get("minimap") !== "0",
});
createRoot(document.getElementById("root")!).render(<NoteArea metadataVisible={false} />);
