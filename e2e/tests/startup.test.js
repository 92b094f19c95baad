import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  APP_ID,
  appBinary,
  bridge,
  closeWindow,
  invoke,
  makeSandbox,
  sleep,
  startApp,
  startSession,
  trayMenu,
  visibleWindows,
  waitFor,
  waitForPage,
  windowProperties,
} from "../lib/harness.js";
import { store } from "../lib/page.js";

// Set-up has finished once the tray exists.
const trayReady = (session) =>
  waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });

test("first start creates the data folder, database, marker and autostart entry, builds the tray and shows the window", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox);
  try {
    await waitForPage(session.driver);
    await trayReady(session);

    assert.ok(fs.existsSync(path.join(sandbox.appData, "penwick.sqlite")));
    assert.equal(fs.readFileSync(path.join(sandbox.appData, "autostart-initialized"), "utf8"), "1\n");
    const entry = fs.readFileSync(sandbox.autostartEntry, "utf8");
    assert.match(entry, /^\[Desktop Entry\]\n/);
    assert.ok(entry.includes(`\nExec=${appBinary()} --background\n`), entry);

    const menu = await trayMenu(session.pid());
    assert.deepEqual(
      menu.map(({ label, type, toggleState }) => [label, type, toggleState]),
      [
        ["Abrir Quillnest", "standard", null],
        ["Iniciar com o Windows", "standard", 1],
        [null, "separator", null],
        ["Sair", "standard", null],
      ],
    );

    assert.deepEqual(await bridge(session.driver, { kind: "window", op: "is_visible" }), { ok: true });
    const windows = await visibleWindows(session.pid());
    assert.equal(windows.length, 1);
    // Matches the desktop entry, and tells the window manager the minimum size.
    const properties = await windowProperties(windows[0]);
    assert.match(properties, /WM_CLASS\(STRING\) = "com\.penwick\.desktop"/);
    assert.match(properties, /program specified minimum size: 1120 by 720/);
    assert.match(properties, /WM_NAME\(\w+\) = "Quillnest"/);
    assert.deepEqual(await invoke(session.driver, "list_notes"), { ok: [] });
    assert.doesNotMatch(session.stderr(), /Quillnest/);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

for (const flag of ["--background", "--hidden"]) {
  test(`${flag} starts in the tray with the window hidden while the page runs`, async () => {
    const sandbox = makeSandbox();
    const session = await startSession(sandbox, [flag]);
    try {
      await waitForPage(session.driver);
      await trayReady(session);
      assert.deepEqual(await bridge(session.driver, { kind: "window", op: "is_visible" }), { ok: false });
      assert.deepEqual(await visibleWindows(session.pid()), []);
      assert.deepEqual(await invoke(session.driver, "list_notes"), { ok: [] });
    } finally {
      await session.close();
      sandbox.cleanup();
    }
  });
}

test("an upgrade from a version without the marker keeps start at login as it was", async () => {
  const sandbox = makeSandbox();
  // A first run creates the database; the user then turns start at login off
  // outside the app and the marker is gone, as before this feature existed.
  const first = await startSession(sandbox, ["--background"]);
  await waitForPage(first.driver);
  await trayReady(first);
  await first.close();
  fs.rmSync(sandbox.autostartEntry);
  fs.rmSync(path.join(sandbox.appData, "autostart-initialized"));

  const session = await startSession(sandbox, ["--background"]);
  try {
    await trayReady(session);
    assert.ok(fs.existsSync(path.join(sandbox.appData, "autostart-initialized")));
    assert.ok(!fs.existsSync(sandbox.autostartEntry));
    const check = (await trayMenu(session.pid())).find((item) => item.label === "Iniciar com o Windows");
    assert.equal(check.toggleState, 0);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

test("a data folder that cannot be created ends start-up with the store's text in a dialog, status 1, and no main window", async () => {
  const sandbox = makeSandbox();
  try {
    fs.writeFileSync(path.join(sandbox.data, APP_ID), "a file where the folder belongs");
    const app = startApp(sandbox);
    let sawWindow = false;
    let dialog = [];
    // Started from the application menu nobody reads standard error: the
    // failure waits in a dialog until the user closes it.
    while (dialog.length === 0 && app.exit === null) {
      if ((await visibleWindows(app.child.pid)).length > 0) sawWindow = true;
      dialog = await visibleWindows(app.child.pid, "Quillnest could not start");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(dialog.length, 1, `no dialog; stderr: ${app.stderr}`);
    await sleep(500);
    assert.equal(app.exit, null, "the process waits for the dialog");
    await closeWindow(dialog[0]);
    const exit = await app.exited;
    assert.equal(exit.code, 1);
    assert.match(app.stderr, /^Quillnest could not start: Failed to create app data directory: /m);
    assert.equal(sawWindow, false);
    assert.ok(!fs.existsSync(sandbox.autostartEntry), "set-up stopped before start at login was touched");
  } finally {
    sandbox.cleanup();
  }
});

test("a database that cannot be written opens for reading: the notes are listed, a notice says why, saving names the cause", async () => {
  const sandbox = makeSandbox();
  fs.mkdirSync(sandbox.appData, { recursive: true, mode: 0o700 });
  const note = await store(sandbox, "create_note", { input: { title: "Kept", content: "every word", language: "" } });
  // One damaged page of the search index, which every write touches (and
  // which binds root too, unlike file permissions).
  execFileSync("python3", [
    "-c",
    `import sqlite3, sys
path = sys.argv[1]
with sqlite3.connect(path) as db:
    page = db.execute("SELECT rootpage FROM sqlite_master WHERE name = 'notes_fts_data'").fetchone()[0]
    size = db.execute("PRAGMA page_size").fetchone()[0]
with open(path, "r+b") as f:
    f.seek((page - 1) * size)
    f.write(b"\\xa5" * size)`,
    path.join(sandbox.appData, "penwick.sqlite"),
  ]);
  const session = await startSession(sandbox);
  try {
    await waitForPage(session.driver);
    await trayReady(session);
    const notice = await waitFor(
      async () => {
        const ids = await visibleWindows(session.pid(), "Quillnest can only read your notes");
        return ids.length === 1 && ids;
      },
      { what: "the read-only notice" },
    );
    assert.equal(notice.length, 1);
    assert.equal((await visibleWindows(session.pid())).length, 1, "the main window is shown beside it");
    const listed = await invoke(session.driver, "list_notes");
    assert.deepEqual(
      listed.ok.map((summary) => summary.title),
      ["Kept"],
    );
    const opened = await invoke(session.driver, "get_note", { noteId: note.id });
    assert.equal(opened.ok.content, "every word");
    const saved = await invoke(session.driver, "save_note", {
      input: { id: note.id, title: "Kept", content: "every word and more", language: "" },
    });
    assert.match(saved.error, /database disk image is malformed/);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
