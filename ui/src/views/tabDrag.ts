// Pure rules of dragging a tab: when a press becomes a drag, and where the dragged tab would land.

/** Distance in pixels, horizontal or vertical, after which a pressed tab starts to move. */
export const DRAG_THRESHOLD = 6;

export function dragStarted(dx: number, dy: number): boolean {
  return Math.abs(dx) >= DRAG_THRESHOLD || Math.abs(dy) >= DRAG_THRESHOLD;
}

/** A tab's horizontal extent on screen. */
export interface TabBox {
  id: string;
  left: number;
  right: number;
}

export interface DropTarget {
  id: string;
  placement: "before" | "after";
}

/**
 * Where a tab dragged to `x` lands among the other tabs (given left to right): before the first
 * when left of it, after the last when right of it; over a tab or in a gap, next to the tab whose
 * middle is nearest, before it when left of its middle.
 */
export function dropTarget(x: number, others: readonly TabBox[]): DropTarget | null {
  if (others.length === 0) return null;
  const first = others[0];
  const last = others[others.length - 1];
  if (x < first.left) return { id: first.id, placement: "before" };
  if (x > last.right) return { id: last.id, placement: "after" };
  const middle = (tab: TabBox) => (tab.left + tab.right) / 2;
  let target = others.find((tab) => x >= tab.left && x <= tab.right);
  if (!target) {
    target = others.reduce((best, tab) =>
      Math.abs(middle(tab) - x) < Math.abs(middle(best) - x) ? tab : best,
    );
  }
  return { id: target.id, placement: x < middle(target) ? "before" : "after" };
}
