// The desktop shell's side of the bridge for tests: the shell's own relay script
// (src/app/bridge_relay.js) running over a stand-in window whose message handler the test
// supplies, as the shell's script world would hold it.

import { readFileSync } from "node:fs";

const relaySource = readFileSync(new URL("../../../src/app/bridge_relay.js", import.meta.url), "utf8");

/** Receives what the relay posts; resolves with the shell's reply or rejects like WebKit does. */
export type PostMessage = (request: unknown) => Promise<unknown>;

/** Installs a window with the relay over `postMessage` as the global `window`; gives that window. */
export function installShellRelay(postMessage: PostMessage): EventTarget {
  const target = new EventTarget() as EventTarget & { webkit?: unknown };
  target.webkit = { messageHandlers: { penwick: { postMessage } } };
  (globalThis as { window?: unknown }).window = target;
  new Function(relaySource)();
  // The page's own world never sees the handler.
  delete target.webkit;
  return target;
}

/** Removes the stand-in window. */
export function removeShellWindow(): void {
  delete (globalThis as { window?: unknown }).window;
}
