// Where the tab strip scrolls and whether its inline "+" fits. Pure. Every position is measured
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
  const start = span.left - margin;
  const end = span.right + margin;
  if (start < scroller.scrollLeft) return Math.max(0, start);
  if (end > scroller.scrollLeft + scroller.clientWidth) return end - scroller.clientWidth;
  return scroller.scrollLeft;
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
