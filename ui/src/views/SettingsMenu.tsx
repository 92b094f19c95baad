// The rows of the settings menu: theme, the three switches, the editor font size and, in the
// desktop shell, the notes folder. The sidebar decides where the menu sits and when it closes; rows
// of other features follow as children.
// Every control is a menu item, so the menu's arrow keys reach them all.

import type { ReactNode } from "react";
import { isInShell } from "../bridge";
import { themeByKey } from "../themes";
import { useTransferStore } from "../transfer";
import { FONT_SIZE_RANGE, useViewSettings, type SwitchSetting } from "../viewSettings";

export interface SettingsMenuProps {
  /** Opens the theme picker; the caller also closes the menu. */
  onOpenThemePicker(): void;
  /** Further rows, drawn below the five. */
  children?: ReactNode;
}

const SWITCHES: { setting: SwitchSetting; title: string; explanation: string }[] = [
  {
    setting: "showCollectionCounts",
    title: "Show collection counts",
    explanation: "Reveal counts and All Notes in the sidebar",
  },
  {
    setting: "showIndentGuides",
    title: "Show indent guides",
    explanation: "Display subtle vertical guides for indented lines",
  },
  {
    setting: "showMinimap",
    title: "Show minimap",
    explanation: "Display a subtle overview of the current note on the right",
  },
];

export function SettingsMenu({ onOpenThemePicker, children }: SettingsMenuProps) {
  const settings = useViewSettings();
  return (
    <div className="settings-rows">
      <span className="eyebrow settings-rows-label" aria-hidden="true">
        Settings
      </span>
      <button
        type="button"
        role="menuitem"
        className="settings-row settings-row-button"
        onClick={onOpenThemePicker}
      >
        <RowText title="Theme" explanation="Choose the app appearance" />
        <span className="settings-value">
          {themeByKey(settings.theme).label}
          <span aria-hidden="true" className="settings-chevron">
            ›
          </span>
        </span>
      </button>
      {SWITCHES.map(({ setting, title, explanation }) => (
        <div className="settings-row" key={setting}>
          <RowText id={`setting-${setting}`} title={title} explanation={explanation} />
          <button
            type="button"
            role="menuitemcheckbox"
            className="switch"
            aria-checked={settings[setting]}
            aria-labelledby={`setting-${setting}`}
            onClick={() => settings.toggle(setting)}
          >
            <span className="switch-track" aria-hidden="true">
              <span className="switch-thumb" />
            </span>
            <span className="switch-text">{settings[setting] ? "On" : "Off"}</span>
          </button>
        </div>
      ))}
      <div className="settings-row">
        <RowText id="setting-font-size" title="Font size" explanation="Default note text size" />
        <div className="font-size-control" role="group" aria-labelledby="setting-font-size">
          <button
            type="button"
            role="menuitem"
            className="icon-button font-size-button"
            aria-label="Smaller text"
            disabled={settings.editorFontSize <= FONT_SIZE_RANGE.min}
            onClick={() => settings.changeFontSize(-1)}
          >
            -
          </button>
          <span className="font-size-value" aria-live="polite">
            {settings.editorFontSize} px
          </span>
          <button
            type="button"
            role="menuitem"
            className="icon-button font-size-button"
            aria-label="Larger text"
            disabled={settings.editorFontSize >= FONT_SIZE_RANGE.max}
            onClick={() => settings.changeFontSize(1)}
          >
            +
          </button>
        </div>
      </div>
      <NotesFolderRow />
      {children}
    </div>
  );
}

export const NOTES_FOLDER_OFF = "Off: keep every note as a Markdown file in a folder you choose";

/** "Notes folder…": where the notes are kept as files, or off; choosing again picks another folder. */
export function NotesFolderRow() {
  const folder = useTransferStore((state) => state.notesFolder);
  const busy = useTransferStore((state) => state.busy);
  const choose = useTransferStore((state) => state.chooseNotesFolder);
  const turnOff = useTransferStore((state) => state.turnOffNotesFolder);
  if (!isInShell()) return null;
  const explanation = busy === "notesFolder" ? "Choose a folder…" : (folder ?? NOTES_FOLDER_OFF);
  return (
    <div className="settings-row notes-folder-row">
      <button
        type="button"
        role="menuitem"
        className="settings-row-button"
        disabled={busy !== null}
        onClick={() => void choose()}
      >
        <span className="settings-text">
          <span className="settings-title">Notes folder…</span>
          <span className="settings-explanation" title={explanation}>
            {explanation}
          </span>
        </span>
      </button>
      {folder !== null && (
        <button type="button" role="menuitem" className="settings-value" onClick={() => void turnOff()}>
          Turn off
        </button>
      )}
    </div>
  );
}

function RowText({ id, title, explanation }: { id?: string; title: string; explanation: string }) {
  return (
    <span className="settings-text">
      <span className="settings-title" id={id}>
        {title}
      </span>
      <span className="settings-explanation">{explanation}</span>
    </span>
  );
}
