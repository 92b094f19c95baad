import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import {
  bridge,
  clickTray,
  closeWindow,
  invoke,
  makeSandbox,
  recordEvents,
  recordedEvents,
  sleep,
  startSession,
  startTrayHost,
  trayMenu,
  visibleWindows,
  waitFor,
  waitForPage,
} from "../lib/harness.js";
import { store, typeKeys, waitForEditor } from "../lib/page.js";

const run = promisify(execFile);

// The X server time a window last had the user's attention, as GDK records it:
// on the window itself, or, under a window manager that supports it, on the
// window named by _NET_WM_USER_TIME_WINDOW. 0 when none.
async function userTime(windowId) {
  const read = async (id, property) => (await run("xprop", ["-id", id, property])).stdout;
  const holder = /window id # (0x[0-9a-f]+)/.exec(await read(windowId, "_NET_WM_USER_TIME_WINDOW"))?.[1];
  const timeOf = async (id) => Number(/= (\d+)/.exec(await read(id, "_NET_WM_USER_TIME"))?.[1] ?? 0);
  const times = await Promise.all([windowId, holder].filter(Boolean).map(timeOf));
  return Math.max(...times);
}

// A session whose page is booted and whose set-up has finished; the page's own
// answer to a quit request is held back, so each test answers it itself.
// With `trayHost`, a tray shows the app's icon (closing the window then hides it).
async function readySession(args = [], { trayHost = false } = {}) {
  const sandbox = makeSandbox();
  const tray = trayHost ? await startTrayHost() : null;
  const session = await startSession(sandbox, args);
  await waitForPage(session.driver);
  await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
  if (tray) {
    // The app has registered its icon and learnt that a host shows it.
    await waitFor(() => tray.items().some(({ sender }) => tray.readsBy(sender) > 0), { what: "the app to see the tray" });
  }
  await recordEvents(session.driver, { holdQuit: true });
  return {
    session,
    async done() {
      await session.close();
      await tray?.stop();
      sandbox.cleanup();
    },
  };
}

const quitRequested = (session) =>
  waitFor(async () => (await recordedEvents(session.driver)).includes("penwick://quit-requested"), {
    what: "penwick://quit-requested",
  });

test("quitting from the tray while hidden: the page answers finish_quit and the process ends with code 0", async () => {
  const { session, done } = await readySession(["--background"]);
  try {
    await clickTray(session.pid(), "Sair");
    await quitRequested(session);
    await invoke(session.driver, "finish_quit").catch(() => {});
    await waitFor(() => session.exitCode() !== null, { what: "the exit" });
    assert.equal(session.exitCode(), 0);
    assert.deepEqual(await visibleWindows(session.pid()).catch(() => []), []);
  } finally {
    await done();
  }
});

test("a page that never answers the quit request is ended by the watchdog after 10 s, with code 0", async () => {
  const { session, done } = await readySession();
  try {
    const requested = Date.now();
    await clickTray(session.pid(), "Sair");
    await quitRequested(session);
    await waitFor(() => session.exitCode() !== null, { timeout: 20000, what: "the watchdog" });
    assert.ok(Date.now() - requested >= 9500, `ended after ${Date.now() - requested} ms`);
    assert.equal(session.exitCode(), 0);
  } finally {
    await done();
  }
});

test("cancel_quit keeps the app running after the watchdog wakes", async () => {
  const { session, done } = await readySession();
  try {
    await clickTray(session.pid(), "Sair");
    await quitRequested(session);
    assert.deepEqual(await invoke(session.driver, "cancel_quit"), { ok: null });
    await sleep(11000);
    assert.equal(session.exitCode(), null);
    assert.deepEqual(await invoke(session.driver, "list_notes"), { ok: [] });
  } finally {
    await done();
  }
});

test("finish_quit without a quit request still ends the process with code 0", async () => {
  const { session, done } = await readySession();
  try {
    await invoke(session.driver, "finish_quit").catch(() => {});
    await waitFor(() => session.exitCode() !== null, { what: "the exit" });
    assert.equal(session.exitCode(), 0);
  } finally {
    await done();
  }
});

test("closing the window asks the page, which hides it; the tray's Abrir brings it back", async () => {
  const { session, done } = await readySession([], { trayHost: true });
  try {
    const [windowId] = await waitFor(async () => {
      const ids = await visibleWindows(session.pid());
      return ids.length === 1 && ids;
    });
    await closeWindow(windowId);
    await waitFor(async () => (await session.driver.executeScript("return window.__e2e.closes.length")) === 1, {
      what: "the close request",
    });
    await waitFor(async () => (await visibleWindows(session.pid())).length === 0, { what: "the window to hide" });
    assert.deepEqual(await bridge(session.driver, { kind: "window", op: "is_visible" }), { ok: false });
    assert.equal(session.exitCode(), null);

    await clickTray(session.pid(), "Abrir Quillnest");
    const [shown] = await waitFor(
      async () => {
        const ids = await visibleWindows(session.pid());
        return ids.length === 1 && ids;
      },
      { what: "the window to return" },
    );
    // Presented with the time of the activation, so a window manager that
    // prevents focus stealing still gives it the keyboard.
    assert.ok((await userTime(shown)) > 0, "the window carries a user time");
  } finally {
    await done();
  }
});

test("a close request nobody answers hides the window after a few seconds", async () => {
  const { session, done } = await readySession([], { trayHost: true });
  try {
    // Stop every close-request listener of the page.
    await session.driver.executeScript(
      `window.addEventListener("penwick:close-requested", (e) => e.stopImmediatePropagation(), true);`,
    );
    const [windowId] = await visibleWindows(session.pid());
    await closeWindow(windowId);
    await waitFor(async () => (await visibleWindows(session.pid())).length === 0, {
      timeout: 10000,
      what: "the window to hide",
    });
    assert.equal(session.exitCode(), null);
  } finally {
    await done();
  }
});

test("SIGTERM within the autosave pause: the page saves the last keystrokes, then the process ends with code 0", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox);
  try {
    await waitForPage(session.driver);
    await waitForEditor(session.driver);
    await typeKeys(session.driver, "Meeting notes", Key.ENTER, "the last line");
    await sleep(200);
    process.kill(session.pid(), "SIGTERM");
    await waitFor(() => session.exitCode() !== null, { what: "the exit" });
    assert.equal(session.exitCode(), 0);
    const notes = await store(sandbox, "list_notes");
    assert.equal(notes.length, 1);
    const note = await store(sandbox, "get_note", { noteId: notes[0].id });
    assert.equal(note.content, "Meeting notes\nthe last line");
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
