// The shell's events reach the page's stores.

import { afterEach, expect, it } from "vitest";
import { setInvoke } from "../src/api";
import { invoke as bridgeInvoke } from "../src/bridge";
import { installShellHooks } from "../src/shellHooks";
import { installShellRelay, removeShellWindow } from "./support/shellRelay";

afterEach(() => {
  removeShellWindow();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

it("reads the notes folder's state as soon as the shell says it changed", async () => {
  const commands: string[] = [];
  const target = installShellRelay(async (request) => {
    const { kind, command } = request as { kind: string; command?: string };
    if (kind === "invoke" && command) commands.push(command);
    return { ok: command === "notes_folder_state" ? { folder: null, notices: [], noteChanges: 0 } : null };
  });
  setInvoke(bridgeInvoke);
  const remove = installShellHooks();
  await flush();
  const before = commands.filter((command) => command === "notes_folder_state").length;
  target.dispatchEvent(
    new CustomEvent("penwick:event", { detail: { event: "penwick://notes-folder-changed", payload: null } }),
  );
  await flush();
  expect(commands.filter((command) => command === "notes_folder_state")).toHaveLength(before + 1);
  remove();
});
