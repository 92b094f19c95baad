// The two-computer harness on its own: two Syncthing daemons on loopback
// carry plain files, edits and deletions between two folders, and leave no
// process behind.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { makeSandbox, waitFor } from "../lib/harness.js";
import { startSyncPair } from "../lib/syncthing.js";

const readOr = (file, fallback) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return fallback;
  }
};

/** Syncthing processes whose command line names `home`. */
function daemonsIn(home) {
  let out = "";
  try {
    out = execFileSync("pgrep", ["-f", "--", `--home=${home}`], {
      encoding: "utf8",
    });
  } catch {
    return []; // pgrep finds none
  }
  return out.split("\n").filter(Boolean);
}

test("a file, an edit and a deletion travel between two folders both ways", async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanup());
  const one = path.join(sandbox.root, "one");
  const two = path.join(sandbox.root, "two");
  const pair = await startSyncPair({ root: sandbox.root, folders: [one, two] });
  let stopped = false;
  t.after(async () => {
    if (!stopped) await pair.stop();
  });

  // Only loopback: each daemon's own listening address.
  const options = await pair.a.api("GET", "/rest/config/options");
  assert.deepEqual(options.listenAddresses, [`tcp://127.0.0.1:${pair.a.listenPort}`]);
  assert.equal(options.globalAnnounceEnabled, false);
  assert.equal(options.localAnnounceEnabled, false);
  assert.equal(options.relaysEnabled, false);
  assert.equal(options.natEnabled, false);
  assert.equal(options.urAccepted, -1);

  fs.writeFileSync(path.join(one, "hello.md"), "hello from one\n");
  await waitFor(() => readOr(path.join(two, "hello.md"), "") === "hello from one\n", {
    timeout: 60000,
    what: "hello.md on the other side",
  });

  fs.writeFileSync(path.join(two, "hello.md"), "edited on two\n");
  fs.mkdirSync(path.join(two, "Work"));
  fs.writeFileSync(path.join(two, "Work", "plan.md"), "plan\n");
  await pair.scan();
  await pair.waitInSync();
  assert.equal(readOr(path.join(one, "hello.md"), ""), "edited on two\n");
  assert.equal(readOr(path.join(one, "Work", "plan.md"), ""), "plan\n");

  fs.rmSync(path.join(one, "hello.md"));
  await waitFor(() => !fs.existsSync(path.join(two, "hello.md")), {
    timeout: 60000,
    what: "the deletion",
  });

  // While paused nothing travels; after resuming, both edits of one file
  // are kept: one under the name, the other as Syncthing's conflict copy.
  await pair.pause();
  fs.writeFileSync(path.join(one, "Work", "plan.md"), "plan, as one has it\n");
  fs.writeFileSync(path.join(two, "Work", "plan.md"), "plan, as two has it\n");
  await pair.scan();
  assert.equal(readOr(path.join(two, "Work", "plan.md"), ""), "plan, as two has it\n");
  await pair.resume();
  await pair.scan();
  await pair.waitInSync();
  for (const side of [one, two]) {
    const texts = fs
      .readdirSync(path.join(side, "Work"))
      .map((name) => readOr(path.join(side, "Work", name), ""))
      .sort();
    assert.deepEqual(texts, ["plan, as one has it\n", "plan, as two has it\n"]);
  }

  const homes = [pair.a.home, pair.b.home];
  await pair.stop();
  stopped = true;
  for (const home of homes) assert.deepEqual(daemonsIn(home), [], `a daemon of ${home} is still running`);
});
