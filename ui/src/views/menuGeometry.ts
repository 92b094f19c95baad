// Where a pop-up menu goes next to the button that opened it. Pure, in viewport pixels.

/** "below-end": under the button, right edges aligned. "above-start": over it, left edges aligned. */
export type MenuPlacement = "below-end" | "above-start";

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Space kept between the menu and its button, and between the menu and the window's edges. */
export const MENU_GAP = 4;
export const MENU_EDGE = 8;

function clamp(value: number, low: number, high: number): number {
  return high < low ? low : Math.min(Math.max(value, low), high);
}

/**
 * The menu's top-left corner: on the side its placement asks for, or on the other side of the
 * button when it does not fit there and fits better on the other; always held inside the window.
 */
export function menuPosition(placement: MenuPlacement, anchor: Rect, menu: Size, viewport: Size) {
  const below = anchor.bottom + MENU_GAP;
  const above = anchor.top - MENU_GAP - menu.height;
  const roomBelow = viewport.height - MENU_EDGE - below;
  const roomAbove = anchor.top - MENU_GAP - MENU_EDGE;
  let top: number;
  if (placement === "below-end") {
    top = menu.height > roomBelow && roomAbove > roomBelow ? above : below;
  } else {
    top = menu.height > roomAbove && roomBelow > roomAbove ? below : above;
  }
  const left = placement === "below-end" ? anchor.right - menu.width : anchor.left;
  return {
    left: clamp(left, MENU_EDGE, viewport.width - MENU_EDGE - menu.width),
    top: clamp(top, MENU_EDGE, viewport.height - MENU_EDGE - menu.height),
  };
}
