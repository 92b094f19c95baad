// Syntax highlighting in the theme's own syntax colours (style variables derived from its colour
// roles, each readable against the editor panel), so code reads well in light and dark themes.

import { HighlightStyle } from "@codemirror/language";
import { tags as t } from "@lezer/highlight";

const colour = (name: string) => `var(--syntax-${name})`;

export const themeHighlightStyle = HighlightStyle.define([
  {
    tag: [t.keyword, t.operatorKeyword, t.modifier, t.controlKeyword, t.definitionKeyword],
    color: colour("keyword"),
  },
  { tag: [t.string, t.special(t.string), t.regexp, t.character, t.inserted], color: colour("string") },
  { tag: [t.number, t.bool, t.atom, t.null, t.unit, t.escape], color: colour("number") },
  {
    tag: [t.typeName, t.className, t.namespace, t.tagName, t.attributeName, t.changed],
    color: colour("type"),
  },
  {
    tag: [t.function(t.variableName), t.function(t.propertyName), t.definition(t.function(t.variableName))],
    color: colour("function"),
  },
  { tag: [t.definition(t.variableName), t.labelName, t.macroName], color: colour("function") },
  { tag: t.heading, color: colour("heading"), fontWeight: "700" },
  {
    tag: [t.comment, t.lineComment, t.blockComment, t.docComment],
    color: colour("comment"),
    fontStyle: "italic",
  },
  { tag: [t.punctuation, t.operator, t.bracket, t.separator, t.derefOperator], color: colour("punctuation") },
  { tag: [t.link, t.url], color: colour("link"), textDecoration: "underline" },
  { tag: [t.meta, t.processingInstruction, t.annotation, t.documentMeta, t.quote], color: colour("meta") },
  { tag: t.deleted, color: colour("keyword"), textDecoration: "line-through" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strong, fontWeight: "700" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: t.invalid, color: colour("keyword"), textDecoration: "underline wavy" },
]);
