// The editor's configuration: which of the component's features are on, the page's own layers,
// the theme that ties it to the colour roles, and the replaceable slots.

import {
  autocompletion,
  closeBrackets,
  closeBracketsKeymap,
  completionKeymap,
} from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching, foldKeymap, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  placeholder,
  rectangularSelection,
  scrollPastEnd,
} from "@codemirror/view";
import { themeHighlightStyle } from "./highlight";
import { indentGuides } from "./indentGuides";
import { minimap, minimapTheme } from "./minimap";
import { selectionLayer } from "./selectionLayer";

export const EDITOR_PLACEHOLDER = "Start typing. Quillnest will save locally after a short pause.";
export const EDITOR_FONT_FAMILY = '"Cascadia Code", "JetBrains Mono", Consolas, monospace';

/** Line height for a font size: 1.7 times it, whole pixels. */
export function editorLineHeight(fontSize: number): number {
  return Math.round(fontSize * 1.7);
}

/** The slots that change while an editor lives. */
export interface EditorSlots {
  language: Compartment;
  guides: Compartment;
  minimap: Compartment;
  font: Compartment;
}

export function createSlots(): EditorSlots {
  return {
    language: new Compartment(),
    guides: new Compartment(),
    minimap: new Compartment(),
    font: new Compartment(),
  };
}

export const guidesExtension = (on: boolean): Extension => (on ? indentGuides : []);
export const minimapExtension = (on: boolean): Extension => (on ? [minimap, minimapTheme] : []);

export function fontExtension(fontSize: number): Extension {
  return EditorView.theme({
    ".cm-scroller": {
      fontSize: `${fontSize}px`,
      lineHeight: `${editorLineHeight(fontSize)}px`,
    },
  });
}

const editorTheme = EditorView.theme({
  "&": {
    height: "100%",
    backgroundColor: "var(--editor-panel)",
    color: "var(--editor-ink)",
  },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: EDITOR_FONT_FAMILY },
  ".cm-content": {
    caretColor: "var(--caret)",
    padding: "18px 0 18px",
  },
  ".cm-line": { padding: "0 18px 0 10px" },
  ".cm-gutters": {
    backgroundColor: "var(--editor-panel)",
    color: "var(--line-number)",
    border: "none",
    paddingLeft: "8px",
  },
  ".cm-activeLineGutter": {
    backgroundColor: "transparent",
    color: "var(--accent-deep)",
  },
  ".cm-cursor, .cm-dropCursor": { borderLeft: "3px solid var(--caret)" },
  // The page draws the selection itself (selection layer); the component's own stays hidden.
  ".cm-selectionLayer": { display: "none" },
  ".pw-selection-layer .pw-selection": {
    backgroundColor: "var(--selection)",
    borderRadius: "3px",
  },
  "&.cm-focused .pw-selection-layer .pw-selection": { backgroundColor: "var(--selection-focused)" },
  ".pw-indent-guides .pw-indent-guide": {
    backgroundColor: "color-mix(in srgb, var(--line) 42%, transparent)",
  },
  ".cm-placeholder": { color: "var(--muted)", fontStyle: "italic" },
  ".cm-matchingBracket, &.cm-focused .cm-matchingBracket": {
    backgroundColor: "var(--accent-soft)",
    outline: "1px solid color-mix(in srgb, var(--accent) 40%, transparent)",
  },
  ".cm-tooltip": {
    backgroundColor: "var(--panel-strong)",
    color: "var(--ink)",
    border: "1px solid var(--line)",
    borderRadius: "8px",
    boxShadow: "0 10px 30px rgb(0 0 0 / 0.16)",
  },
  ".cm-tooltip-autocomplete ul li[aria-selected]": {
    backgroundColor: "var(--accent-soft)",
    color: "var(--accent-deep)",
  },
  ".cm-panels": { backgroundColor: "var(--panel-strong)", color: "var(--ink)" },
  ".cm-panels-bottom": { borderTop: "1px solid var(--line)" },
  ".cm-searchMatch": { backgroundColor: "color-mix(in srgb, var(--accent) 22%, transparent)" },
  ".cm-searchMatch-selected": { backgroundColor: "color-mix(in srgb, var(--accent) 40%, transparent)" },
  ".cm-specialChar": { color: "var(--accent)" },
});

export interface EditorSetupOptions {
  slots: EditorSlots;
  showIndentGuides: boolean;
  showMinimap: boolean;
  fontSize: number;
  /** Extra extensions (change and focus listeners). */
  extra: Extension;
}

/** Every extension of a note editor. The fold gutter, the active-line highlight and the highlight of
 * other occurrences of the selection are deliberately left out. */
export function editorExtensions(options: EditorSetupOptions): Extension[] {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    EditorState.tabSize.of(4),
    indentOnInput(),
    syntaxHighlighting(themeHighlightStyle),
    bracketMatching(),
    closeBrackets(),
    autocompletion(),
    rectangularSelection(),
    keymap.of([
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
      indentWithTab,
    ]),
    EditorView.lineWrapping,
    scrollPastEnd(),
    placeholder(EDITOR_PLACEHOLDER),
    EditorView.contentAttributes.of({ spellcheck: "false", "aria-label": "Note body" }),
    selectionLayer,
    editorTheme,
    options.slots.language.of([]),
    options.slots.guides.of(guidesExtension(options.showIndentGuides)),
    options.slots.minimap.of(minimapExtension(options.showMinimap)),
    options.slots.font.of(fontExtension(options.fontSize)),
    options.extra,
  ];
}
