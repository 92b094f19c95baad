import { test } from "node:test";
import assert from "node:assert/strict";
import {
  makeSandbox,
  pressKeys,
  recordEvents,
  recordedEvents,
  startSession,
  trayMenu,
  visibleWindows,
  waitFor,
  waitForPage,
} from "../lib/harness.js";

test("Ctrl+T in the focused window reaches the page as penwick://new-note with no menu bar shown", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox);
  try {
    await waitForPage(session.driver);
    await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
    await recordEvents(session.driver);
    const [windowId] = await waitFor(async () => {
      const ids = await visibleWindows(session.pid());
      return ids.length === 1 && ids;
    });
    await pressKeys(windowId, "ctrl+t");
    await waitFor(async () => (await recordedEvents(session.driver)).includes("penwick://new-note"), {
      what: "penwick://new-note",
    });
    assert.deepEqual(await recordedEvents(session.driver), ["penwick://new-note"]);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
