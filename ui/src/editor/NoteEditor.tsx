// The editor area: an empty-state card without an active note, else a code editor bound to the
// store's draft body and syntax mode. A fresh editor (fresh undo history) is made for each
// editor session of the store.

import { Annotation, Transaction } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { useEffect, useRef } from "react";
import { loadLanguageSupport } from "../syntaxModes";
import { useWorkspaceStore } from "../workspaceStore";
import { applyChangesToText } from "./textSync";
import {
  createSlots,
  editorExtensions,
  fontExtension,
  guidesExtension,
  minimapExtension,
  type EditorSlots,
} from "./setup";

/** View settings the editor follows. */
export interface EditorSettings {
  showIndentGuides: boolean;
  showMinimap: boolean;
  fontSize: number;
}

/** Performance mark set when the first editor of the page has taken the focus. */
export const EDITOR_READY_MARK = "penwick:editor-ready";

// Marks transactions that bring the store's text into the editor, so they are not echoed back.
const fromStore = Annotation.define<boolean>();

/** The smallest replacement that turns `current` into `next`, keeping the caret's surroundings. */
function minimalChange(current: string, next: string): { from: number; to: number; insert: string } {
  let start = 0;
  const shorter = Math.min(current.length, next.length);
  while (start < shorter && current.charCodeAt(start) === next.charCodeAt(start)) start++;
  let endCurrent = current.length;
  let endNext = next.length;
  while (
    endCurrent > start &&
    endNext > start &&
    current.charCodeAt(endCurrent - 1) === next.charCodeAt(endNext - 1)
  ) {
    endCurrent--;
    endNext--;
  }
  return { from: start, to: endCurrent, insert: next.slice(start, endNext) };
}

export function NoteEditor(settings: EditorSettings) {
  const hasActiveNote = useWorkspaceStore((state) => state.activeNote !== null);
  const sessionKey = useWorkspaceStore((state) => state.editorSessionKey);
  const createNote = useWorkspaceStore((state) => state.createNote);

  if (!hasActiveNote) {
    return (
      <div className="editor-empty">
        <div className="card">
          <span className="eyebrow">Editor</span>
          <h2>No note is selected</h2>
          <p>Create a fresh note and start typing immediately.</p>
          <button type="button" className="button button-primary" onClick={() => void createNote()}>
            Create note
          </button>
        </div>
      </div>
    );
  }
  return <EditorSession key={sessionKey} {...settings} />;
}

function EditorSession({ showIndentGuides, showMinimap, fontSize }: EditorSettings) {
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const slotsRef = useRef<EditorSlots | null>(null);
  const settingsRef = useRef({ showIndentGuides, showMinimap, fontSize });
  const activeNoteId = useWorkspaceStore((state) => state.activeNoteId);
  const draftLanguage = useWorkspaceStore((state) => state.draftLanguage);

  // One editor per session, holding the store's text; every edit goes back to the store.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const slots = createSlots();
    slotsRef.current = slots;
    // The text last handed to the store by this editor (or taken from it): the store's own echo of
    // it is no change. `docText` mirrors the document itself, spliced on every edit.
    let lastEmitted = useWorkspaceStore.getState().draftContent;
    let docText = "";
    let pendingFromStore = false;

    const applyStoreText = (view: EditorView) => {
      const text = useWorkspaceStore.getState().draftContent;
      if (text === lastEmitted) return;
      // Never while the user is composing text; the next update retries.
      if (view.composing) {
        pendingFromStore = true;
        return;
      }
      pendingFromStore = false;
      lastEmitted = text;
      if (docText === text) return;
      view.dispatch({
        changes: minimalChange(docText, text),
        annotations: [fromStore.of(true), Transaction.addToHistory.of(false)],
      });
    };

    const view = new EditorView({
      parent: host,
      doc: lastEmitted,
      extensions: editorExtensions({
        slots,
        ...settingsRef.current,
        extra: [
          EditorView.updateListener.of((update) => {
            if (update.docChanged) {
              const edits = update.transactions.filter((tr) => tr.docChanged);
              const fromStoreCount = edits.filter((tr) => tr.annotation(fromStore)).length;
              docText =
                fromStoreCount === 0
                  ? applyChangesToText(docText, update.changes)
                  : update.state.doc.toString();
              if (fromStoreCount < edits.length) {
                lastEmitted = docText;
                useWorkspaceStore.getState().setDraftContent(docText);
              }
            } else if (pendingFromStore && !update.view.composing) {
              queueMicrotask(() => applyStoreText(update.view));
            }
          }),
          EditorView.domEventHandlers({
            blur: () => {
              void useWorkspaceStore.getState().flushActiveNote();
            },
          }),
        ],
      }),
    });
    docText = view.state.doc.toString();
    viewRef.current = view;
    const unsubscribe = useWorkspaceStore.subscribe((state, previous) => {
      if (state.draftContent !== previous.draftContent) applyStoreText(view);
    });
    return () => {
      unsubscribe();
      viewRef.current = null;
      view.destroy();
    };
  }, []);

  // The editor takes the focus in the next frame when it is new or another note came to the front.
  // Storing a draft changes the id but keeps the session; that must not pull the focus away from
  // the title the user may be typing.
  const focusedIdRef = useRef<string | null>(null);
  useEffect(() => {
    const previous = focusedIdRef.current;
    focusedIdRef.current = activeNoteId;
    if (previous !== null && previous.startsWith("draft:")) return;
    const frame = requestAnimationFrame(() => {
      viewRef.current?.focus();
      // Start-up timing: the first time an editor can take keystrokes.
      if (performance.getEntriesByName(EDITOR_READY_MARK).length === 0) performance.mark(EDITOR_READY_MARK);
    });
    return () => cancelAnimationFrame(frame);
  }, [activeNoteId]);

  // The syntax mode's highlighting, loaded on first use; a late load for an old mode is dropped.
  useEffect(() => {
    let current = true;
    const view = viewRef.current;
    void loadLanguageSupport(draftLanguage).then((support) => {
      if (!current || viewRef.current !== view || !view || !slotsRef.current) return;
      view.dispatch({ effects: slotsRef.current.language.reconfigure(support ?? []) });
    });
    return () => {
      current = false;
    };
  }, [draftLanguage]);

  useEffect(() => {
    const applied = settingsRef.current;
    if (
      applied.showIndentGuides === showIndentGuides &&
      applied.showMinimap === showMinimap &&
      applied.fontSize === fontSize
    ) {
      return;
    }
    settingsRef.current = { showIndentGuides, showMinimap, fontSize };
    const view = viewRef.current;
    const slots = slotsRef.current;
    if (!view || !slots) return;
    view.dispatch({
      effects: [
        slots.guides.reconfigure(guidesExtension(showIndentGuides)),
        slots.minimap.reconfigure(minimapExtension(showMinimap)),
        slots.font.reconfigure(fontExtension(fontSize)),
      ],
    });
  }, [showIndentGuides, showMinimap, fontSize]);

  return <div className="editor-host" ref={hostRef} />;
}
