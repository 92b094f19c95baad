// Where the tab strip (and any list) scrolls to show an item, and whether the strip's inline "+"
// fits. Pure. Every position is measured
// against the scroller itself: tabs are given as viewport rectangles and turned into offsets in the
// scroller's content (0 is its left padding edge when it is not scrolled), so whatever stands left
// of the strip (a sidebar, the strip's own padding) does not matter.

/** A tab's horizontal extent on screen. */
export interface Span {
  left: number;
  right: number;
}

/** What the strip's scroller reports about itself. */
export interface ScrollerBox {
  /** Its bounding rectangle's left edge on screen. */
  rectLeft: number;
  /** Its left border width. */
  clientLeft: number;
  scrollLeft: number;
  /** The width of its visible content box, padding included. */
  clientWidth: number;
}

/** Space the auto-scroll keeps on each side of the active tab. */
export const SCROLL_MARGIN = 16;
/** Room the inline "+" needs after the last tab, beside the scroller's right padding. */
export const INLINE_NEW_BUTTON_SPACE = 32;

/**
 * The scroll offset that shows the stretch from `start` to `end` (offsets in a scroller's content)
 * inside a view of `size` scrolled to `current`, with `margin` on each side, scrolling as little as
 * needed: `current` when it is shown already; its start first when it does not fit.
 */
export function revealScroll(start: number, end: number, current: number, size: number, margin = 0): number {
  const from = start - margin;
  const to = end + margin;
  if (from < current || to - from > size) return Math.max(0, from);
  if (to > current + size) return to - size;
  return current;
}

/** A span on screen as offsets in the scroller's content. */
export function contentSpan(span: Span, scroller: ScrollerBox): Span {
  const origin = scroller.rectLeft + scroller.clientLeft - scroller.scrollLeft;
  return { left: span.left - origin, right: span.right - origin };
}

/**
 * The scroll offset that shows the tab with `margin` on each side, scrolling as little as needed;
 * the current offset when it is shown already.
 */
export function revealScrollLeft(tab: Span, scroller: ScrollerBox, margin = SCROLL_MARGIN): number {
  const span = contentSpan(tab, scroller);
  return revealScroll(span.left, span.right, scroller.scrollLeft, scroller.clientWidth, margin);
}

/**
 * Whether the "+" after the last tab is shown: while the space after the last tab (or the whole
 * width without tabs) is at least INLINE_NEW_BUTTON_SPACE plus the scroller's right padding.
 */
export function inlineNewButtonFits(
  lastTab: Span | null,
  scroller: ScrollerBox,
  paddingRight: number,
): boolean {
  const end = lastTab ? contentSpan(lastTab, scroller).right : 0;
  return scroller.clientWidth - end >= INLINE_NEW_BUTTON_SPACE + paddingRight;
}

/** Pixels per line and per page of a wheel that reports lines or pages. */
const WHEEL_LINE = 16;
const WHEEL_PAGE = 400;

/**
 * How far a wheel turn scrolls a strip that only scrolls sideways: its sideways part, else its
 * vertical part, in pixels.
 */
export function wheelScrollDelta(wheel: { deltaX: number; deltaY: number; deltaMode: number }): number {
  const delta = Math.abs(wheel.deltaX) >= Math.abs(wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
  const unit = wheel.deltaMode === 1 ? WHEEL_LINE : wheel.deltaMode === 2 ? WHEEL_PAGE : 1;
  return delta * unit;
}
