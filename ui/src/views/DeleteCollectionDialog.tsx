// The confirmation before a collection is deleted together with the notes filed in it.

import { Modal } from "./Modal";

export interface PendingCollectionDelete {
  id: string;
  /** The display name at the time the delete was asked for. */
  name: string;
  noteCount: number;
}

export interface DeleteCollectionDialogProps {
  pending: PendingCollectionDelete;
  onConfirm(): void;
  onCancel(): void;
  returnFocus?(): HTMLElement | null;
}

/** "1 saved note" or "N saved notes". */
export function savedNotesText(count: number): string {
  return count === 1 ? "1 saved note" : `${count} saved notes`;
}

export function DeleteCollectionDialog({
  pending,
  onConfirm,
  onCancel,
  returnFocus,
}: DeleteCollectionDialogProps) {
  return (
    <Modal label="Delete Collection" className="confirm-dialog" onClose={onCancel} returnFocus={returnFocus}>
      <span className="eyebrow eyebrow-error">Delete Collection</span>
      <h2 className="confirm-heading">Delete {pending.name}?</h2>
      <p className="confirm-text">
        This will delete the collection and also delete the {savedNotesText(pending.noteCount)} currently
        inside it. They stay in Recently deleted, where you can restore them, until you empty it.
      </p>
      <div className="confirm-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button button-danger" onClick={onConfirm}>
          Delete collection
        </button>
      </div>
    </Modal>
  );
}
