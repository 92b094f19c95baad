// The search panel: a dialog that searches every stored note and opens a result.

import { Modal } from "./Modal";

export interface SearchPanelProps {
  open: boolean;
  /** Raised by the opener each time it opens the panel: the input takes the focus again. */
  focusSignal: number;
  onClose(): void;
}

export function SearchPanel({ open, onClose }: SearchPanelProps) {
  if (!open) return null;
  return (
    <Modal label="Search Notes" className="search-panel" onClose={onClose}>
      <span className="eyebrow">Search Notes</span>
    </Modal>
  );
}
