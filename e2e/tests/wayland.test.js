import { test } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import {
  APP_ID,
  busNameHasOwner,
  gtkProblems,
  makeSandbox,
  requestWindowClose,
  startApp,
  startSession,
  startWeston,
  stopApp,
  waitFor,
  watchActivations,
} from "../lib/harness.js";
import { store, typeKeys, waitForEditor, waitForWorkspace } from "../lib/page.js";

const storedContents = async (sandbox) =>
  Promise.all((await store(sandbox, "list_notes")).map(async ({ id }) => (await store(sandbox, "get_note", { noteId: id })).content));

// weston's headless output has no input devices, so GTK warns about the
// missing seat (gtkProblems leaves those out), and no window can be closed
// by the compositor: the test asks the app through its test action. Without
// a StatusNotifier watcher on the bus there is no tray host.
test("under Wayland: typing is stored, a second start hands over its token and shows the window, and closing without a tray ends the app after saving", async () => {
  const sandbox = makeSandbox();
  // Scale 2: the output is HiDPI, as on most laptops.
  const weston = await startWeston(sandbox, { scale: 2 });
  try {
    const session = await startSession(sandbox, [], { env: weston.env });
    try {
      const { driver } = session;
      await waitForEditor(driver);
      assert.equal(await driver.executeScript("return window.devicePixelRatio"), 2);
      await typeKeys(driver, "# Wayland note", Key.ENTER, "stored by the autosave");
      await waitForWorkspace(driver, { tabs: "[Wayland note]", status: /^Saved / });
      assert.deepEqual(await storedContents(sandbox), ["# Wayland note\nstored by the autosave"]);

      // Closed right after typing, within the autosave's pause: the page saves first.
      await typeKeys(driver, Key.ENTER, "typed just before closing");
      await requestWindowClose(session.pid());
      await waitFor(() => session.exitCode() !== null, { what: "the app to end" });
      assert.equal(session.exitCode(), 0);
      assert.deepEqual(await storedContents(sandbox), [
        "# Wayland note\nstored by the autosave\ntyped just before closing",
      ]);
      assert.deepEqual(gtkProblems(session.stderr()), []);
    } finally {
      await session.close();
    }

    // Hand-over: the running instance is a plain start (a WebDriver session's
    // is an instance of its own). Its Wayland traffic shows when it maps a
    // window, and its start-up trace when its page has booted.
    const first = startApp(sandbox, ["--background"], {
      ...weston.env,
      WAYLAND_DEBUG: "client",
      PENWICK_TRACE_STARTUP: "1",
    });
    const activations = await watchActivations();
    try {
      // The page runs while the window is hidden: it would save on a quit.
      await waitFor(() => first.stderr.includes("penwick-trace first-page-call"), {
        timeout: 30000,
        what: "the hidden window's page to boot",
      });
      assert.ok(await busNameHasOwner(APP_ID));
      const mapped = () => /xdg_toplevel@\d+\.set_title\("Quillnest"\)/.test(first.stderr);
      assert.ok(!mapped(), "started in the background, no window is mapped");

      const second = startApp(sandbox, [], { ...weston.env, XDG_ACTIVATION_TOKEN: "e2e-wayland-token" });
      assert.deepEqual(await second.exited, { code: 0, signal: null }, second.stderr);
      await waitFor(mapped, { what: "the window to be mapped" });
      const [activation, ...more] = activations.activations();
      assert.deepEqual(more, []);
      assert.equal(activation["desktop-startup-id"], "e2e-wayland-token");
      assert.equal(activation["activation-token"], "e2e-wayland-token");

      await requestWindowClose(first.child.pid);
      assert.deepEqual(await first.exited, { code: 0, signal: null });
      assert.deepEqual(gtkProblems(first.stderr), []);
      assert.deepEqual(gtkProblems(second.stderr), []);
    } finally {
      await activations.stop();
      await stopApp(first);
    }
  } finally {
    await weston.stop();
    sandbox.cleanup();
  }
});
