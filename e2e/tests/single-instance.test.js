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
} from "../lib/harness.js";

test("a second start shows the running window and ends without opening the database", async () => {
  const sandbox = makeSandbox();
  const first = startApp(sandbox, ["--background"]);
  try {
    await waitFor(async () => (await busNameHasOwner(APP_ID)) && (await trayMenu(first.child.pid)).length === 4, {
      what: "the first instance",
    });
    assert.deepEqual(await visibleWindows(first.child.pid), []);

    // The second start gets a data folder it could not create: had it tried
    // to open the database, it would fail instead of handing over.
    const blocked = path.join(sandbox.root, "blocked");
    fs.writeFileSync(blocked, "not a folder");
    for (const args of [["--background"], []]) {
      const second = startApp(sandbox, args, { ...sandbox.env, XDG_DATA_HOME: blocked });
      const exit = await second.exited;
      assert.deepEqual(exit, { code: 0, signal: null }, second.stderr);
      assert.doesNotMatch(second.stderr, /Failed/);
    }
    await waitFor(async () => (await visibleWindows(first.child.pid)).length === 1, { what: "the window" });
    assert.equal((await trayMenu(first.child.pid)).length, 4);

    assert.deepEqual(await stopApp(first), { code: 0, signal: null }, "SIGTERM ends through the normal exit");
  } finally {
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
