// The update row of the settings menu: checks for a new version on press, says how the last check or
// install went, and offers "Install and restart" while a newer version is available. Shown only
// inside the desktop shell.

import { isInShell } from "../bridge";
import { APP_VERSION } from "../records";
import { useUpdateStore, type UpdateStatus } from "../updateStore";

/** The row's status line for the store's state. */
export function updateStatusText(status: UpdateStatus, version: string | null, error: string | null): string {
  switch (status) {
    case "checking":
      return "Checking…";
    case "up-to-date":
      return "You are up to date";
    case "available":
      return `Version ${version ?? ""} is available`;
    case "installing":
      return "Backing up notes and installing…";
    case "error":
      return error ? `Couldn't update: ${error}` : "Couldn't check for updates";
    default:
      return `Version ${APP_VERSION}`;
  }
}

export function UpdateRow() {
  const status = useUpdateStore((state) => state.status);
  const version = useUpdateStore((state) => state.available?.version ?? null);
  const error = useUpdateStore((state) => state.error);
  const check = useUpdateStore((state) => state.check);
  const install = useUpdateStore((state) => state.install);
  if (!isInShell()) return null;

  const busy = status === "checking" || status === "installing";
  const text = updateStatusText(status, version, error);
  return (
    <div className="settings-row update-row">
      <button
        type="button"
        role="menuitem"
        className="settings-row-button update-row-check"
        disabled={busy}
        onClick={() => void check({ quiet: false })}
      >
        <span className="settings-text">
          <span className="settings-title">Check for updates</span>
          <span
            className={status === "error" ? "settings-explanation update-row-error" : "settings-explanation"}
            title={error ?? undefined}
          >
            {text}
          </span>
        </span>
      </button>
      {status === "available" && (
        <button
          type="button"
          role="menuitem"
          className="button button-primary update-row-install"
          onClick={() => void install()}
        >
          Install and restart
        </button>
      )}
    </div>
  );
}
