// Where the keyboard focus goes after an action made from the sidebar's menus or rename inputs:
// back to the row it was made on, or, once that row has gone (moved away, deleted), to its
// neighbour, so the focus never falls back to the page's body.

/** A CSS selector for the main button of a note row or a collection row. */
export function rowSelector(kind: "note" | "collection", id: string): string {
  return kind === "note" ? `[data-note-id="${CSS.escape(id)}"]` : `[data-collection-id="${CSS.escape(id)}"]`;
}

/**
 * The rows that may take the focus in place of `row`: the rows after it, then the rows before it
 * (nearest first), among the sidebar's rows of the same kind; then the fallbacks.
 */
export function neighbourSelectors(
  kind: "note" | "collection",
  id: string,
  root: ParentNode,
  fallbacks: readonly string[] = [],
): string[] {
  const attribute = kind === "note" ? "data-note-id" : "data-collection-id";
  const ids = [...root.querySelectorAll<HTMLElement>(`[${attribute}]`)].map(
    (element) => element.getAttribute(attribute) ?? "",
  );
  const at = ids.indexOf(id);
  if (at < 0) return [...fallbacks];
  const nearest = [...ids.slice(at + 1), ...ids.slice(0, at).reverse()];
  return [...nearest.map((other) => rowSelector(kind, other)), ...fallbacks];
}

/** Whether nothing holds the keyboard focus (the body has it, or the element that had it is gone). */
export function focusIsLost(doc: Document = document): boolean {
  const active = doc.activeElement;
  return active === null || active === doc.body || !active.isConnected;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/**
 * Once `done` has settled and the page has drawn the result, focuses the first of `selectors`
 * that matches, unless something already holds the focus.
 */
export async function refocusWhenLost(
  done: Promise<unknown> | undefined,
  selectors: readonly string[],
  doc: Document = document,
): Promise<void> {
  await Promise.resolve(done).catch(() => undefined);
  await nextFrame();
  if (!focusIsLost(doc)) return;
  for (const selector of selectors) {
    const element = doc.querySelector<HTMLElement>(selector);
    if (element) {
      element.focus();
      return;
    }
  }
}
