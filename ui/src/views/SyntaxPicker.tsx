// The dialog that sets the active note's syntax mode.

import { useEffect, useMemo, useRef, useState } from "react";
import {
  languageLabel,
  optionHint,
  pickerOptionsWithCurrentFirst,
  searchPickerOptions,
  type PickerOption,
} from "../syntaxModes";
import { useWorkspaceStore } from "../workspaceStore";
import { Modal } from "./Modal";

export interface SyntaxPickerProps {
  open: boolean;
  /** Raised by the opener each time it opens the picker: the input takes the focus again. */
  focusSignal: number;
  onClose: () => void;
}

export function SyntaxPicker({ open, focusSignal, onClose }: SyntaxPickerProps) {
  // The dialog's own state lives only while it is open, so every opening starts with an empty
  // query and the first option highlighted, however it was closed.
  return open ? <OpenSyntaxPicker focusSignal={focusSignal} onClose={onClose} /> : null;
}

function OpenSyntaxPicker({ focusSignal, onClose }: Omit<SyntaxPickerProps, "open">) {
  const hasActiveNote = useWorkspaceStore((state) => state.activeNote !== null);
  const draftLanguage = useWorkspaceStore((state) => state.draftLanguage);
  const setDraftLanguage = useWorkspaceStore((state) => state.setDraftLanguage);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const options: PickerOption[] = useMemo(() => {
    if (!hasActiveNote) return [];
    return query.trim() === "" ? pickerOptionsWithCurrentFirst(draftLanguage) : searchPickerOptions(query);
  }, [hasActiveNote, draftLanguage, query]);

  useEffect(() => {
    const input = inputRef.current;
    input?.focus();
    input?.select();
  }, [focusSignal]);

  useEffect(() => {
    const element = listRef.current?.querySelector<HTMLElement>(`[data-index="${highlight}"]`);
    element?.scrollIntoView({ block: "nearest" });
  }, [highlight, options]);

  const close = () => {
    setQuery("");
    setHighlight(0);
    onClose();
  };
  const choose = (option: PickerOption | undefined) => {
    if (!option) return;
    setDraftLanguage(option.value);
    close();
  };
  const currentLabel = languageLabel(draftLanguage);

  return (
    <Modal label="Set Syntax" className="syntax-picker" onClose={close}>
      <span className="eyebrow">Set Syntax</span>
      <p className="dialog-status">
        {hasActiveNote
          ? `Set the syntax mode for the current note. Current mode: ${currentLabel}.`
          : "Open a note to choose a syntax mode."}
      </p>
      <input
        ref={inputRef}
        className="dialog-input"
        value={query}
        placeholder="Type a language or syntax name"
        spellCheck={false}
        disabled={!hasActiveNote}
        aria-label="Syntax mode"
        onChange={(event) => {
          setQuery(event.target.value);
          setHighlight(0);
        }}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            if (options.length === 0) return;
            const step = event.key === "ArrowDown" ? 1 : -1;
            setHighlight((index) => (index + step + options.length) % options.length);
          } else if (event.key === "Enter") {
            event.preventDefault();
            choose(options[highlight]);
          }
        }}
      />
      <div className="picker-list" ref={listRef} role="listbox" aria-label="Syntax modes">
        {!hasActiveNote && (
          <p className="picker-empty">Open a note first, then choose its syntax mode here.</p>
        )}
        {hasActiveNote && options.length === 0 && (
          <p className="picker-empty">No syntax matched that search.</p>
        )}
        {options.map((option, index) => {
          const isCurrent = option.label === currentLabel;
          return (
            <button
              key={option.value}
              type="button"
              role="option"
              data-index={index}
              aria-selected={index === highlight}
              className={index === highlight ? "picker-option picker-option-highlighted" : "picker-option"}
              onMouseMove={() => index !== highlight && setHighlight(index)}
              onFocus={() => setHighlight(index)}
              onClick={() => choose(option)}
            >
              <span className="picker-option-text">
                <span className="picker-option-label">
                  {option.label}
                  {isCurrent && <span className="badge">Current</span>}
                </span>
                <span className="picker-option-line">Highlight this note as {option.label}.</span>
              </span>
              <span className="picker-option-hint">{optionHint(option)}</span>
            </button>
          );
        })}
      </div>
    </Modal>
  );
}
