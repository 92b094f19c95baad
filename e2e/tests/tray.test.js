import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { clickTray, makeSandbox, startSession, trayMenu, waitFor, waitForPage } from "../lib/harness.js";

const checkState = async (pid) =>
  (await trayMenu(pid)).find((item) => item.label === "Iniciar com o Windows").toggleState;

test("the tray's start-at-login item toggles the autostart entry and shows the system's state", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox, ["--background"]);
  try {
    await waitForPage(session.driver);
    await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
    assert.equal(await checkState(session.pid()), 1);

    await clickTray(session.pid(), "Iniciar com o Windows");
    await waitFor(async () => (await checkState(session.pid())) === 0, { what: "the mark to clear" });
    assert.ok(!fs.existsSync(sandbox.autostartEntry));

    await clickTray(session.pid(), "Iniciar com o Windows");
    await waitFor(async () => (await checkState(session.pid())) === 1, { what: "the mark to return" });
    assert.ok(fs.existsSync(sandbox.autostartEntry));

    // A failing enable: the autostart folder is replaced by a file.
    await clickTray(session.pid(), "Iniciar com o Windows");
    await waitFor(async () => (await checkState(session.pid())) === 0, { what: "the mark to clear" });
    fs.rmSync(path.dirname(sandbox.autostartEntry), { recursive: true });
    fs.writeFileSync(path.dirname(sandbox.autostartEntry), "not a folder");
    await clickTray(session.pid(), "Iniciar com o Windows");
    await waitFor(() => session.stderr().includes("Quillnest: could not change start with Windows: "), {
      what: "the error message",
    });
    assert.equal(await checkState(session.pid()), 0, "the mark shows what the system reports");
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
