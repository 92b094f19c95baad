import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { APP_ID, invoke, makeSandbox, startSession, trayMenu, waitFor, waitForPage } from "../lib/harness.js";
import { store } from "../lib/page.js";

// Every folder and file beneath `root` (itself included, links excepted) whose mode is not the
// private one, as "relative/path mode".
function notPrivate(root) {
  const loose = [];
  const visit = (entry) => {
    const status = fs.lstatSync(entry);
    if (status.isSymbolicLink()) return;
    const mode = status.mode & 0o7777;
    const expected = status.isDirectory() ? 0o700 : 0o600;
    if (mode !== expected) loose.push(`${path.relative(root, entry) || "."} ${mode.toString(8)}`);
    if (status.isDirectory()) for (const name of fs.readdirSync(entry)) visit(path.join(entry, name));
  };
  visit(root);
  return loose;
}

const modeOf = (file) => (fs.statSync(file).mode & 0o7777).toString(8);

test("notes, local storage and the session's files are private under umask 022; a shared runtime folder is not used", async () => {
  const sandbox = makeSandbox();
  const previousUmask = process.umask(0o022);
  try {
    // What an older version left open: the data folder, the database and the web view's storage.
    await store(sandbox, "create_note", { input: { title: "", content: "an older note", language: "Plain Text" } });
    fs.chmodSync(sandbox.appData, 0o755);
    fs.chmodSync(path.join(sandbox.appData, "penwick.sqlite"), 0o644);
    const webview = path.join(sandbox.appData, "webview");
    fs.mkdirSync(path.join(webview, "older"), { recursive: true, mode: 0o755 });
    fs.writeFileSync(path.join(webview, "older", "storage"), "x", { mode: 0o644 });
    fs.mkdirSync(path.join(sandbox.cache, APP_ID, "webview"), { recursive: true, mode: 0o755 });

    // A session folder everyone may write, where someone planted a link to the user's files.
    const shared = path.join(sandbox.root, "shared-runtime");
    fs.mkdirSync(shared);
    fs.chmodSync(shared, 0o1777);
    const victim = path.join(sandbox.root, "victim");
    fs.mkdirSync(path.join(victim, "icons"), { recursive: true });
    fs.writeFileSync(path.join(victim, "icons", `${APP_ID}.png`), "the user's file");
    fs.symlinkSync(victim, path.join(shared, APP_ID));
    sandbox.env.XDG_RUNTIME_DIR = shared;

    const session = await startSession(sandbox, ["--background"]);
    try {
      const { driver } = session;
      await waitForPage(driver);
      await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
      await driver.executeScript(`localStorage.setItem("penwick:e2e-probe", "kept")`);
      assert.ok((await invoke(driver, "create_note", { input: { title: "", content: "a new note", language: "Plain Text" } })).ok);

      const runtime = path.join(sandbox.cache, APP_ID, "runtime");
      const icon = path.join(runtime, "icons", `${APP_ID}.png`);
      await waitFor(() => fs.existsSync(icon), { what: "the tray icon in the private runtime folder" });
      assert.equal(fs.readFileSync(path.join(victim, "icons", `${APP_ID}.png`), "utf8"), "the user's file");
      assert.deepEqual(fs.readdirSync(victim), ["icons"]);
      assert.deepEqual(
        [runtime, path.join(runtime, "icons"), icon].map(modeOf),
        ["700", "700", "600"],
      );
    } finally {
      await session.close();
    }

    const data = notPrivate(sandbox.appData);
    const cache = notPrivate(path.join(sandbox.cache, APP_ID));
    assert.deepEqual({ data, cache }, { data: [], cache: [] });
    const stored = fs.readdirSync(sandbox.appData);
    for (const name of ["penwick.sqlite", "webview", "autostart-initialized"]) assert.ok(stored.includes(name), name);
    const webviewFiles = fs.readdirSync(webview, { recursive: true });
    assert.ok(webviewFiles.length > 2, `the web view stored the page's local storage: ${webviewFiles}`);
  } finally {
    process.umask(previousUmask);
    sandbox.cleanup();
  }
});
