import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import {
  APP_ID,
  appBinary,
  busNameOwnerPid,
  makeSandbox,
  startSession,
  visibleWindows,
  waitFor,
} from "../lib/harness.js";
import { EDITOR, cliBinary, store, typeKeys, waitForEditor } from "../lib/page.js";
import { installedCopy, startReleaseServer } from "../lib/updates.js";

const run = promisify(execFile);
const BACKUP_NAME = /^penwick-before-update-0\.30\.0-\d{8}T\d{9}Z\.sqlite$/;

function backups(sandbox) {
  const folder = path.join(sandbox.appData, "backups");
  return fs.existsSync(folder) ? fs.readdirSync(folder).map((name) => path.join(folder, name)) : [];
}

async function notesIn(database) {
  const { stdout } = await run(cliBinary(), ["--database", database, "list_notes"]);
  return JSON.parse(stdout).map((note) => note.title);
}

test("an update found while the window shows is offered; Reiniciar agora saves the open note, backs up, installs the verified package and starts it", async () => {
  const sandbox = makeSandbox();
  const server = await startReleaseServer(sandbox);
  try {
    // The new version: a stand-in that records how it was started and reports
    // its start-up, as the app does once set up.
    const record = path.join(sandbox.root, "stand-in-started");
    const standIn = path.join(sandbox.root, "stand-in.sh");
    fs.writeFileSync(
      standIn,
      `#!/bin/sh\nprintf '%s\\n' "args:$*" "after:$PENWICK_RESTART_AFTER" >"${record}"\n` +
        `printf 1 >&"$PENWICK_RESTART_STARTED_FD"\n`,
      { mode: 0o755 },
    );
    const newCli = path.join(sandbox.root, "new-cli.sh");
    fs.writeFileSync(newCli, "#!/bin/sh\necho penwick-cli 0.30.0\n", { mode: 0o755 });
    const signature = await server.package("penwick-0.30.0-linux-x86_64.tar.gz", standIn, "0.30.0", newCli);
    server.manifest("latest.json", "0.30.0", "penwick-0.30.0-linux-x86_64.tar.gz", signature);
    Object.assign(sandbox.env, server.env("/files/latest.json"));
    const app = installedCopy(sandbox, appBinary(), cliBinary());

    const session = await startSession(sandbox, [], { binary: app });
    let oldPid;
    try {
      await waitForEditor(session.driver);
      oldPid = session.pid();
      const prompt = await waitFor(
        async () => (await session.driver.findElements(By.css(".update-prompt")))[0],
        { timeout: 30000, what: "the update prompt" },
      );
      assert.equal(
        await prompt.findElement(By.css("h2")).getText(),
        "Quillnest 0.30.0 está disponível",
      );
      assert.equal(
        await session.driver.executeScript(
          "return document.querySelector('.update-prompt').parentElement.getAttribute('aria-live')",
        ),
        "polite",
      );

      // The settings menu's row says the same and offers its own button.
      const settingsButton = By.css('.sidebar-footer button[aria-haspopup="menu"]');
      await session.driver.findElement(settingsButton).click();
      const row = await session.driver.findElement(By.css(".update-row"));
      assert.equal(
        await row.findElement(By.css(".settings-explanation")).getAttribute("textContent"),
        "Version 0.30.0 is available",
      );
      await row.findElement(By.xpath(".//button[text()='Install and restart']"));
      await session.driver.findElement(settingsButton).click();

      await session.driver.findElement(By.css(EDITOR)).click();
      await typeKeys(session.driver, "Typed just before the update");
      await prompt.findElement(By.xpath(".//button[text()='Reiniciar agora']")).click();
      await waitFor(() => session.exitCode() !== null, { timeout: 60000, what: "the old version to end" });
      assert.equal(session.exitCode(), 0, session.stderr());
    } finally {
      await session.close();
    }

    await waitFor(() => fs.existsSync(record), { what: "the new version to start" });
    assert.deepEqual(fs.readFileSync(record, "utf8").trim().split("\n"), ["args:--automation", `after:${oldPid}`]);
    assert.deepEqual(fs.readFileSync(app), fs.readFileSync(standIn));
    assert.deepEqual(fs.readFileSync(`${app}.previous`), fs.readFileSync(appBinary()), "the previous copy is kept");
    // The command-line program came with it, as a pair.
    assert.equal((await run(`${app}-cli`)).stdout, "penwick-cli 0.30.0\n");
    assert.deepEqual(fs.readFileSync(`${app}-cli.previous`), fs.readFileSync(cliBinary()));

    assert.deepEqual(await notesIn(path.join(sandbox.appData, "penwick.sqlite")), ["Typed just before the update"]);
    const [backup, ...more] = backups(sandbox);
    assert.deepEqual(more, []);
    assert.match(path.basename(backup), BACKUP_NAME);
    assert.deepEqual(await notesIn(backup), ["Typed just before the update"]);
  } finally {
    server.stop();
    sandbox.cleanup();
  }
});

test("a scheduled check while hidden in the tray installs without a prompt, and the new copy takes over the single instance", async () => {
  const sandbox = makeSandbox();
  const server = await startReleaseServer(sandbox);
  let successor = null;
  try {
    // The package is the app itself; the second check finds nothing newer, so
    // the new copy does not update again.
    const signature = await server.package(
      "penwick-0.30.0-linux-x86_64.tar.gz",
      appBinary(),
      "0.30.0",
      cliBinary(),
    );
    server.manifest("newer.json", "0.30.0", "penwick-0.30.0-linux-x86_64.tar.gz", signature);
    server.manifest("current.json", "0.29.0", "penwick-0.30.0-linux-x86_64.tar.gz", signature);
    // The first copy takes its time to end, as a long last write would make it.
    const env = {
      ...sandbox.env,
      ...server.env("/sequence/newer.json,current.json"),
      PENWICK_TEST_SLOW_EXIT_MS: "3000",
    };
    const app = installedCopy(sandbox, appBinary(), cliBinary());
    fs.appendFileSync(app, "\n"); // a copy that differs from the package, to tell them apart
    await store(sandbox, "create_note", { input: { title: "", content: "# Kept across the update", language: "" } });

    // Not under WebDriver: a normal start, holding the bus name and the lock.
    const first = spawn(app, ["--background"], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    first.stderr.on("data", (chunk) => (stderr += chunk));
    const exited = new Promise((resolve) => first.on("exit", (code) => resolve(code)));
    await waitFor(async () => (await busNameOwnerPid(APP_ID)) === first.pid, { what: "the first copy to start" });

    assert.equal(await exited, 0, stderr);
    successor = await waitFor(
      async () => {
        const pid = await busNameOwnerPid(APP_ID);
        return pid !== null && pid !== first.pid && pid;
      },
      { timeout: 30000, what: "the new copy to own the application's name" },
    );
    assert.equal(fs.readlinkSync(`/proc/${successor}/exe`), app);
    assert.deepEqual(fs.readFileSync(app), fs.readFileSync(appBinary()), "the package replaced the copy");
    // Once the new copy has started, the previous one is no longer kept.
    await waitFor(() => !fs.existsSync(`${app}.previous`), { timeout: 30000, what: "the previous copy to go" });
    assert.equal(fs.existsSync(`${app}-cli.previous`), false, "the previous pair goes together");
    assert.deepEqual(await visibleWindows(successor), [], "the window stays hidden");

    const [backup, ...more] = backups(sandbox);
    assert.deepEqual(more, []);
    assert.match(path.basename(backup), BACKUP_NAME);
    assert.deepEqual(await notesIn(backup), ["Kept across the update"]);
  } finally {
    if (successor) {
      try {
        process.kill(successor, "SIGTERM");
        await waitFor(() => !fs.existsSync(`/proc/${successor}`), { what: "the new copy to end" });
      } catch {}
    }
    server.stop();
    sandbox.cleanup();
  }
});

test("a new version that ends at once is replaced by the one that ran, which says why; a killed install's leftovers go at start", async () => {
  const sandbox = makeSandbox();
  const server = await startReleaseServer(sandbox);
  let restored = null;
  try {
    // A new version missing a library: the loader ends it with 127.
    const broken = path.join(sandbox.root, "broken.sh");
    fs.writeFileSync(broken, "#!/bin/sh\nexit 127\n", { mode: 0o755 });
    const newCli = path.join(sandbox.root, "new-cli.sh");
    fs.writeFileSync(newCli, "#!/bin/sh\necho penwick-cli 0.30.0\n", { mode: 0o755 });
    const signature = await server.package("penwick-0.30.0-linux-x86_64.tar.gz", broken, "0.30.0", newCli);
    server.manifest("newer.json", "0.30.0", "penwick-0.30.0-linux-x86_64.tar.gz", signature);
    // The same manifest every time: the version put back must not install it again.
    const env = { ...sandbox.env, ...server.env("/files/newer.json") };
    const app = installedCopy(sandbox, appBinary(), cliBinary());
    const original = fs.readFileSync(app);
    const partial = path.join(path.dirname(app), ".penwick-update-k1LLed");
    fs.writeFileSync(partial, "half of a new version");

    const first = spawn(app, ["--background"], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    first.stderr.on("data", (chunk) => (stderr += chunk));
    const exited = new Promise((resolve) => first.on("exit", (code) => resolve(code)));
    await waitFor(async () => (await busNameOwnerPid(APP_ID)) === first.pid, { what: "the first copy to start" });
    await waitFor(() => !fs.existsSync(partial), { what: "the partial file to go" });

    assert.equal(await exited, 0, stderr);
    restored = await waitFor(
      async () => {
        const pid = await busNameOwnerPid(APP_ID);
        return pid !== null && pid !== first.pid && pid;
      },
      { timeout: 30000, what: "the version put back to own the application's name" },
    );
    assert.equal(fs.readlinkSync(`/proc/${restored}/exe`), app);
    assert.deepEqual(fs.readFileSync(app), original, "the version that ran is back");
    assert.deepEqual(fs.readFileSync(`${app}-cli`), fs.readFileSync(cliBinary()), "with its own penwick-cli");
    assert.equal(fs.existsSync(`${app}.previous`), false);
    assert.equal(fs.existsSync(`${app}-cli.previous`), false);
    // Hidden in the tray or not, the person is told.
    await waitFor(
      async () => (await visibleWindows(restored, "Quillnest put the previous version back")).length === 1,
      { what: "the notice of the version put back" },
    );
    assert.match(
      stderr,
      /Quillnest 0\.30\.0 could not start on this computer \(it ended with exit code 127\), so the version you had before was put back\./,
    );
  } finally {
    if (restored) {
      try {
        process.kill(restored, "SIGTERM");
        await waitFor(() => !fs.existsSync(`/proc/${restored}`), { what: "the version put back to end" });
      } catch {}
    }
    server.stop();
    sandbox.cleanup();
  }
});
