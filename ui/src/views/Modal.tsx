// A modal dialog over a dimmed backdrop. While it is shown the keyboard focus stays inside it;
// when it goes away the focus goes back to the element that held it before it opened.

import { useEffect, useRef, useState, type ReactNode } from "react";

export interface ModalProps {
  /** The dialog's accessible name. */
  label: string;
  /** Called on Escape and on a press on the backdrop, unless those have callbacks of their own. */
  onClose(): void;
  onEscape?(): void;
  onBackdrop?(): void;
  /** Where the focus goes on close when the element that held it before has gone away. */
  returnFocus?(): HTMLElement | null;
  /** Class names of the dialog box, after "dialog". */
  className?: string;
  children: ReactNode;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.getClientRects().length > 0 || element === document.activeElement,
  );
}

function focusFirst(dialog: HTMLElement): void {
  (focusables(dialog)[0] ?? dialog).focus({ preventScroll: true });
}

export function Modal({
  label,
  onClose,
  onEscape,
  onBackdrop,
  returnFocus,
  className,
  children,
}: ModalProps) {
  const dialogRef = useRef<HTMLElement>(null);
  // Read while rendering, before any effect of the dialog's content moves the focus.
  const [opener] = useState<Element | null>(() => document.activeElement);
  const returnFocusRef = useRef(returnFocus);
  useEffect(() => {
    returnFocusRef.current = returnFocus;
  });

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (!dialog.contains(document.activeElement)) focusFirst(dialog);
    const keepFocusInside = (event: FocusEvent) => {
      if (event.target instanceof Node && !dialog.contains(event.target)) focusFirst(dialog);
    };
    document.addEventListener("focusin", keepFocusInside);
    return () => {
      document.removeEventListener("focusin", keepFocusInside);
      const target =
        opener instanceof HTMLElement && opener.isConnected && opener !== document.body
          ? opener
          : (returnFocusRef.current?.() ?? null);
      target?.focus({ preventScroll: true });
    };
  }, [opener]);

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        event.preventDefault();
        (onBackdrop ?? onClose)();
      }}
    >
      <section
        ref={dialogRef}
        className={className ? `dialog ${className}` : "dialog"}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            (onEscape ?? onClose)();
          } else if (event.key === "Tab" || event.code === "Tab") {
            // (GTK sends Shift+Tab without a key name: by its physical key.)
            // Tab and Shift+Tab cycle through the dialog's own controls.
            const dialog = dialogRef.current;
            if (!dialog) return;
            const items = focusables(dialog);
            if (items.length === 0) {
              event.preventDefault();
              return;
            }
            const first = items[0];
            const last = items[items.length - 1];
            if (event.shiftKey && (document.activeElement === first || document.activeElement === dialog)) {
              event.preventDefault();
              last.focus();
            } else if (!event.shiftKey && document.activeElement === last) {
              event.preventDefault();
              first.focus();
            }
          }
        }}
      >
        {children}
      </section>
    </div>
  );
}
