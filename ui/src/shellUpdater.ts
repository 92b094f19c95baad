// The page side of the shell's updater and process facilities: check for a newer release, download
// and install it (after a signature check the shell makes), restart into it.

import { listen, sendShellRequest } from "./bridge";

/** What the updater's check answers when a newer version is on offer. */
export interface ShellUpdate {
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
  rawJson: unknown;
  handle: number;
}

/** Bytes of the package downloaded so far, and its size when the server announced it. */
export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

const PROGRESS_EVENT = "penwick://update-progress";

export const shellUpdater = {
  /** Resolves with the newer version on offer, or null when this one is current. */
  check: (timeoutMs: number): Promise<ShellUpdate | null> =>
    sendShellRequest<ShellUpdate | null>({ kind: "updater", op: "check", timeout: timeoutMs }),

  /** Downloads, verifies and installs the update; reports progress while the package downloads. */
  async downloadAndInstall(handle: number, onProgress?: (progress: DownloadProgress) => void): Promise<void> {
    const stop = onProgress
      ? await listen<DownloadProgress & { handle: number }>(PROGRESS_EVENT, ({ payload }) => {
          if (payload.handle === handle) onProgress({ downloaded: payload.downloaded, total: payload.total });
        })
      : null;
    try {
      await sendShellRequest<null>({
        kind: "updater",
        op: "download_and_install",
        handle,
        progress: !!onProgress,
      });
    } finally {
      stop?.();
    }
  },
};

export const shellProcess = {
  /** Starts the application again; this page ends with the running process. */
  restart: (): Promise<null> => sendShellRequest<null>({ kind: "process", op: "restart" }),
};
