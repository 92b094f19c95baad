import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import {
  APP_ID,
  clickTray,
  closeWindow,
  gtkProblems,
  makeSandbox,
  startSession,
  startTrayHost,
  visibleWindows,
  waitFor,
  waitForHostRead,
} from "../lib/harness.js";
import { store, typeKeys, waitForEditor, waitForWorkspace } from "../lib/page.js";

const run = promisify(execFile);

const storedContents = async (sandbox) =>
  Promise.all((await store(sandbox, "list_notes")).map(async ({ id }) => (await store(sandbox, "get_note", { noteId: id })).content));

async function itemProperty(item, name) {
  const { stdout } = await run("gdbus", [
    "call", "--session", "--dest", item.sender, "--object-path", item.path,
    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name,
  ]);
  return stdout.match(/<'([^']*)'>/)?.[1];
}

// Sizes of the window's _NET_WM_ICON images, as xprop lists them.
async function windowIconSizes(windowId) {
  const { stdout } = await run("xprop", ["-id", windowId, "_NET_WM_ICON"], { maxBuffer: 64 * 1024 * 1024 });
  return [...stdout.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((match) => Number(match[1]));
}

// X11 at scale 2. The tray comes and goes while the app runs; closing the
// window hides it while a tray host shows the icon, and ends the app (after
// the page has saved) while none does.
test("a tray host decides what closing the window does, followed as it comes and goes; at scale 2 the page and icons are sharp", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox, [], { env: { ...sandbox.env, GDK_SCALE: "2" } });
  let tray = null;
  try {
    const { driver } = session;
    await waitForEditor(driver);
    assert.equal(await driver.executeScript("return window.devicePixelRatio"), 2);
    const [windowId] = await waitFor(async () => {
      const ids = await visibleWindows(session.pid());
      return ids.length === 1 && ids;
    });
    assert.deepEqual(await windowIconSizes(windowId), [16, 22, 24, 32, 48, 64, 128]);

    // A tray appears, with a host.
    tray = await startTrayHost({ host: true });
    const item = await waitFor(() => tray.items()[0], { what: "the app to register its icon" });
    await waitForHostRead(tray, item.sender, 0);
    assert.equal(await itemProperty(item, "IconName"), APP_ID);
    const themePath = await itemProperty(item, "IconThemePath");
    for (const icon of ["hicolor/22x22/apps", "hicolor/48x48/apps", "hicolor/scalable/apps"]) {
      const file = fs.readdirSync(path.join(themePath, icon)).find((name) => name.startsWith(`${APP_ID}.`));
      assert.ok(file, `${icon} in ${themePath}`);
    }

    await typeKeys(driver, "# Tray note", Key.ENTER, "kept while hidden");
    await closeWindow(windowId);
    await waitFor(async () => (await visibleWindows(session.pid())).length === 0, { what: "the window to hide" });
    await waitFor(async () => (await storedContents(sandbox)).length === 1, { what: "the page to save on close" });
    assert.equal(session.exitCode(), null, "hidden in the tray, still running");

    // The host goes away; the watcher stays.
    const reads = tray.readsBy(item.sender);
    await tray.setHost(false);
    await waitForHostRead(tray, item.sender, reads);
    await clickTray(session.pid(), "Abrir Quillnest");
    await waitFor(async () => (await visibleWindows(session.pid())).length === 1, { what: "the window to return" });
    await waitForWorkspace(driver, { tabs: "[Tray note]" });
    await typeKeys(driver, Key.ENTER, "typed just before closing");
    await closeWindow(windowId);
    await waitFor(() => session.exitCode() !== null, { what: "the app to end" });
    assert.equal(session.exitCode(), 0);
    assert.deepEqual(await storedContents(sandbox), ["# Tray note\nkept while hidden\ntyped just before closing"]);
    assert.deepEqual(gtkProblems(session.stderr()), []);
  } finally {
    await session.close();
    await tray?.stop();
    sandbox.cleanup();
  }
});
