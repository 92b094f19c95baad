import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  APP_ID,
  busNameHasOwner,
  makeSandbox,
  startApp,
  stopApp,
  trayMenu,
  visibleWindows,
  waitFor,
  watchActivations,
} from "../lib/harness.js";

test("a second start shows the running window, passing on its startup id, and ends without opening the database", async () => {
  const sandbox = makeSandbox();
  const first = startApp(sandbox, ["--background"]);
  const activations = await watchActivations();
  try {
    await waitFor(async () => (await busNameHasOwner(APP_ID)) && (await trayMenu(first.child.pid)).length === 4, {
      what: "the first instance",
    });
    assert.deepEqual(await visibleWindows(first.child.pid), []);

    // The second start gets a data folder it could not create: had it tried
    // to open the database, it would fail instead of handing over.
    const blocked = path.join(sandbox.root, "blocked");
    fs.writeFileSync(blocked, "not a folder");
    // Under X11 the startup id is the token, also when a launcher sets a
    // Wayland one beside it.
    const starts = [
      { args: ["--background"], env: { DESKTOP_STARTUP_ID: "launcher-1_TIME4242" }, id: "launcher-1_TIME4242" },
      { args: [], env: { DESKTOP_STARTUP_ID: "launcher-2_TIME4343", XDG_ACTIVATION_TOKEN: "wl" }, id: "launcher-2_TIME4343" },
      { args: [], env: {}, id: undefined },
    ];
    for (const { args, env } of starts) {
      const second = startApp(sandbox, args, { ...sandbox.env, ...env, XDG_DATA_HOME: blocked });
      const exit = await second.exited;
      assert.deepEqual(exit, { code: 0, signal: null }, second.stderr);
      assert.doesNotMatch(second.stderr, /Failed/);
    }
    await waitFor(() => activations.activations().length === starts.length, { what: "the hand-overs" });
    assert.deepEqual(
      activations.activations().map((data) => data["desktop-startup-id"]),
      starts.map(({ id }) => id),
    );
    await waitFor(async () => (await visibleWindows(first.child.pid)).length === 1, { what: "the window" });
    assert.equal((await trayMenu(first.child.pid)).length, 4);

    assert.deepEqual(await stopApp(first), { code: 0, signal: null }, "SIGTERM ends through the normal exit");
  } finally {
    await activations.stop();
    await stopApp(first);
    sandbox.cleanup();
  }
});

test("without a session bus, the lock keeps a second copy from running beside the first", async () => {
  const sandbox = makeSandbox();
  const noBus = { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(sandbox.root, "no-bus")}` };
  const first = startApp(sandbox, ["--background"], noBus);
  try {
    await waitFor(() => fs.existsSync(path.join(sandbox.appData, "autostart-initialized")), {
      what: "the first instance's set-up",
    });
    const second = startApp(sandbox, [], noBus);
    const exit = await second.exited;
    assert.notEqual(exit.code, 0);
    assert.match(second.stderr, /running instance could not be reached/);
    assert.equal(first.exit, null, "the first instance keeps running");
  } finally {
    await stopApp(first);
    sandbox.cleanup();
  }
});
