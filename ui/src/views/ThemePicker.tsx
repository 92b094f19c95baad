// The theme picker: hovering or focusing a theme previews it, clicking keeps it. However the
// picker closes, the kept theme comes back, so a preview never outlives it.

import { useEffect, useRef } from "react";
import { applyTheme, THEMES, type ThemeKey } from "../themes";
import { useViewSettings } from "../viewSettings";
import { Modal } from "./Modal";

export interface ThemePickerProps {
  open: boolean;
  /** Raised by each opening: the kept theme's entry takes the focus again. */
  focusSignal: number;
  onClose(): void;
}

export function ThemePicker({ open, focusSignal, onClose }: ThemePickerProps) {
  return open ? <OpenThemePicker focusSignal={focusSignal} onClose={onClose} /> : null;
}

/** The picker opens from the settings menu, which is gone by the time it closes: back to the editor. */
function focusAfterClose(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".editor-area .cm-content");
}

/** Applies the kept theme again, read from the store at the moment (a click may just have kept one). */
function restoreKeptTheme(): void {
  applyTheme(useViewSettings.getState().theme, true);
}

function OpenThemePicker({ focusSignal, onClose }: Omit<ThemePickerProps, "open">) {
  const kept = useViewSettings((state) => state.theme);
  const keepTheme = useViewSettings((state) => state.keepTheme);
  const listRef = useRef<HTMLDivElement>(null);

  // Closing by any way (including the picker going away with the workspace) restores the kept theme.
  useEffect(() => restoreKeptTheme, []);

  useEffect(() => {
    listRef.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
  }, [focusSignal]);

  const choose = (key: ThemeKey) => {
    keepTheme(key);
    onClose();
  };
  const moveFocus = (step: 1 | -1) => {
    const entries = [...(listRef.current?.querySelectorAll<HTMLElement>('[role="radio"]') ?? [])];
    const index = entries.indexOf(document.activeElement as HTMLElement);
    entries[(index + step + entries.length) % entries.length]?.focus();
  };

  return (
    <Modal label="Choose a theme" className="theme-picker" onClose={onClose} returnFocus={focusAfterClose}>
      <header className="theme-picker-header">
        <div>
          <h2>Choose a theme</h2>
          <p className="dialog-status">Hover to preview · Click to keep</p>
        </div>
        <button type="button" className="button" onClick={onClose}>
          Close
        </button>
      </header>
      <div
        className="theme-list"
        role="radiogroup"
        aria-label="Themes"
        ref={listRef}
        onMouseLeave={restoreKeptTheme}
        onBlur={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) restoreKeptTheme();
        }}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" || event.key === "ArrowRight") {
            event.preventDefault();
            moveFocus(1);
          } else if (event.key === "ArrowUp" || event.key === "ArrowLeft") {
            event.preventDefault();
            moveFocus(-1);
          }
        }}
      >
        {THEMES.map((theme) => (
          <button
            key={theme.key}
            type="button"
            role="radio"
            aria-checked={theme.key === kept}
            data-theme-key={theme.key}
            className={theme.key === kept ? "theme-entry theme-entry-kept" : "theme-entry"}
            onMouseEnter={() => applyTheme(theme.key, true)}
            onFocus={() => applyTheme(theme.key, true)}
            onClick={() => choose(theme.key)}
          >
            <span className="theme-swatches" aria-hidden="true">
              <span className="theme-swatch" style={{ background: theme.swatch.background }} />
              <span className="theme-swatch" style={{ background: theme.swatch.accent }} />
            </span>
            <span className="theme-label">{theme.label}</span>
            <span className="theme-check" aria-hidden="true">
              {theme.key === kept ? "✓" : ""}
            </span>
          </button>
        ))}
      </div>
    </Modal>
  );
}
