// Beside the status line of a note that keeps the other side of a conflict: the note it was split
// from, one click away.

import { useWorkspaceStore } from "../workspaceStore";

export function ConflictOriginLink() {
  const origin = useWorkspaceStore((state) => state.activeNote?.conflictOf ?? null);
  const selectNote = useWorkspaceStore((state) => state.selectNote);
  if (origin === null) return null;
  return (
    <span className="title-conflict">
      Kept from a conflict with{" "}
      {origin.live ? (
        <button
          type="button"
          className="title-conflict-link"
          title={`Open “${origin.title}”`}
          onClick={() => void selectNote(origin.id)}
        >
          {origin.title}
        </button>
      ) : (
        <span title="It is in Recently deleted">{origin.title} (deleted)</span>
      )}
    </span>
  );
}
