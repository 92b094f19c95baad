// The view settings that live on the document itself: the theme attribute and the page zoom.

import { applyTheme, installThemeStyles } from "./themes";
import { useViewSettings } from "./viewSettings";

/** Zooms the whole page by `factor` on the document's root element. */
export function applyZoom(factor: number, root: HTMLElement = document.documentElement): void {
  root.style.setProperty("zoom", String(factor));
}

/**
 * Applies the stored theme (without a transition) and zoom before the page first draws, then
 * follows every change: a kept theme animated, the zoom at once. Returns a function that stops.
 */
export function startPageView(): () => void {
  installThemeStyles();
  const { theme, zoom } = useViewSettings.getState();
  applyTheme(theme, false);
  applyZoom(zoom);
  return useViewSettings.subscribe((state, previous) => {
    if (state.theme !== previous.theme) applyTheme(state.theme, true);
    if (state.zoom !== previous.zoom) applyZoom(state.zoom);
  });
}
