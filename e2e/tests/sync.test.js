// Two computers on this machine: two notebooks, each with its own XDG
// folders and its own notes folder kept by `penwick-cli mirror`, and two
// Syncthing daemons carrying the notes folders between them. A note, a
// rename, a move, a deletion and edits made on both sides while the link is
// down all travel; nothing is lost and nothing arrives twice. With
// PENWICK_SYNC_DEBUG set, each computer's mirror output and files are
// printed at the end.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { makeSandbox, waitFor } from "../lib/harness.js";
import { cliBinary, store } from "../lib/page.js";
import { startSyncPair } from "../lib/syncthing.js";

const SYNC_WAIT = { timeout: 45000, interval: 100 };

// Mirrors still running, ended with the test process whatever happens.
const mirrors = new Set();
process.on("exit", () => {
  for (const child of mirrors) child.kill("SIGKILL");
});

/** One computer: a notebook in its own sandbox and `penwick-cli mirror` on its notes folder. */
function startComputer(name) {
  const sandbox = makeSandbox();
  const folder = path.join(sandbox.root, "Notes");
  fs.mkdirSync(sandbox.appData, { recursive: true });
  const child = spawn(
    cliBinary(),
    [
      "--database",
      path.join(sandbox.appData, "penwick.sqlite"),
      "mirror",
      folder,
    ],
    {
      env: sandbox.env,
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  mirrors.add(child);
  const computer = { name, sandbox, folder, child, output: "" };
  child.stdout.on("data", (chunk) => (computer.output += chunk));
  child.stderr.on("data", (chunk) => (computer.output += chunk));
  computer.exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => {
      mirrors.delete(child);
      resolve({ code, signal });
    }),
  );
  computer.stop = async () => {
    if (child.exitCode === null && child.signalCode === null)
      child.kill("SIGTERM");
    return computer.exited;
  };
  return computer;
}

/** Every live note with its body, by id. */
async function notebook(computer) {
  const notes = {};
  for (const summary of await store(computer.sandbox, "list_notes")) {
    const note = await store(computer.sandbox, "get_note", {
      noteId: summary.id,
    });
    notes[note.id] = note;
  }
  return notes;
}

/** The files under the notes folder, relative, without Syncthing's own. */
function files(folder) {
  const found = [];
  const walk = (dir, prefix) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith(".st") || entry.name.startsWith(".syncthing"))
        continue;
      const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(path.join(dir, entry.name), relative);
      else found.push(relative);
    }
  };
  walk(folder, "");
  return found.sort();
}

const fileOf = (folder, id) =>
  files(folder).find((name) =>
    fs.readFileSync(path.join(folder, name), "utf8").includes(`\nid: ${id}\n`),
  );

/** Two computers and the Syncthing pair between their notes folders, stopped when `t` ends. */
async function startComputers(t) {
  const one = startComputer("one");
  const two = startComputer("two");
  t.after(async () => {
    await Promise.all([one.stop(), two.stop()]);
    if (process.env.PENWICK_SYNC_DEBUG) {
      for (const c of [one, two]) {
        console.log(`--- ${c.name}\n${c.output}`);
        for (const f of files(c.folder))
          console.log(
            f,
            JSON.stringify(fs.readFileSync(path.join(c.folder, f), "utf8")),
          );
      }
    }
    one.sandbox.cleanup();
    two.sandbox.cleanup();
  });
  const pair = await startSyncPair({
    root: one.sandbox.root,
    folders: [one.folder, two.folder],
  });
  t.after(() => pair.stop());
  await waitFor(
    () =>
      one.output.includes("Keeping the notes folder") &&
      two.output.includes("Keeping"),
    {
      what: "both mirrors to start",
    },
  );

  return { one, two, pair };
}

test("a note, a move and a deletion travel between two notebooks", async (t) => {
  const { one, two, pair } = await startComputers(t);
  const groceries = await store(two.sandbox, "create_note", {
    input: {
      title: "",
      content: "Groceries: rice, beans, coffee\n",
      language: "Plain Text",
    },
  });
  await waitFor(async () => (await notebook(one))[groceries.id], {
    ...SYNC_WAIT,
    what: "two's note on one",
  });

  // A note written on one computer appears on the other, filed and found.
  const saved = Date.now();
  const created = await store(one.sandbox, "create_note", {
    input: {
      title: "",
      content:
        "# Lisbon trip\n\nFlights and hotel for the Lisbon trip in May.\n",
      language: "Markdown",
    },
  });
  const id = created.id;
  await waitFor(() => fileOf(one.folder, id), {
    ...SYNC_WAIT,
    what: "the note's file on one",
  });
  const onDiskOne = Date.now();
  await waitFor(() => fileOf(two.folder, id), {
    ...SYNC_WAIT,
    what: "the note's file carried to two",
  });
  const onDiskTwo = Date.now();
  const arrived = await waitFor(async () => (await notebook(two))[id], {
    ...SYNC_WAIT,
    what: "the note on two",
  });
  const shown = Date.now();
  t.diagnostic(
    `save to file ${onDiskOne - saved} ms; file to the other folder (Syncthing) ${onDiskTwo - onDiskOne} ms; ` +
      `file to note ${shown - onDiskTwo} ms; save to note on the other ${shown - saved} ms`,
  );
  assert.equal(arrived.title, "Lisbon trip");
  assert.equal(arrived.content, created.content);
  assert.ok(arrived.primaryCollectionId, "filed into a collection");
  const found = await store(two.sandbox, "search_notes", { query: "hotel" });
  assert.deepEqual(
    found.map((hit) => hit.id),
    [id],
  );

  // A file moved by hand into a folder on two is the same note on both.
  const before = fileOf(two.folder, id);
  fs.mkdirSync(path.join(two.folder, "Travel"));
  fs.renameSync(
    path.join(two.folder, before),
    path.join(two.folder, "Travel", path.basename(before)),
  );
  await waitFor(
    () => fileOf(one.folder, id) === `Travel/${path.basename(before)}`,
    {
      ...SYNC_WAIT,
      what: "the move on one",
    },
  );
  await pair.waitInSync();
  for (const computer of [one, two]) {
    const notes = await notebook(computer);
    assert.deepEqual(
      Object.keys(notes).sort(),
      [groceries.id, id].sort(),
      `${computer.name} holds both notes`,
    );
    assert.equal(notes[id].content, created.content);
  }

  // A note deleted on one leaves two's notes too.
  await store(one.sandbox, "delete_note", { noteId: id });
  await waitFor(async () => !(await notebook(two))[id], {
    ...SYNC_WAIT,
    what: "the deletion on two",
  });
  await pair.waitInSync();

  // Nothing arrived twice: the same notes on both, one file each.
  const [notesOne, notesTwo] = [await notebook(one), await notebook(two)];
  assert.deepEqual(Object.keys(notesOne).sort(), Object.keys(notesTwo).sort());
  assert.deepEqual(Object.keys(notesOne), [groceries.id]);
  assert.deepEqual(files(one.folder), files(two.folder));
  assert.equal(files(one.folder).length, 1, files(one.folder).join(", "));
});

// A typed title renames the note's file on one; Syncthing writes the new name
// on two before it removes the old one, and two still sees one note renamed.
test(
  "a typed title renames the note on both computers",
  async (t) => {
    const { one, two, pair } = await startComputers(t);
    const content =
      "# Lisbon trip\n\nFlights and hotel for the Lisbon trip in May.\n";
    const created = await store(one.sandbox, "create_note", {
      input: { title: "", content, language: "Markdown" },
    });
    const id = created.id;
    await waitFor(async () => (await notebook(two))[id], {
      ...SYNC_WAIT,
      what: "the note on two",
    });
    await pair.waitInSync();

    // A title typed on one renames its file there, and the note on two.
    await store(one.sandbox, "save_note", {
      input: {
        id,
        title: "Lisbon plans",
        content: created.content,
        language: "Markdown",
      },
    });
    await waitFor(
      async () => (await notebook(two))[id]?.title === "Lisbon plans",
      {
        ...SYNC_WAIT,
        what: "the rename on two",
      },
    );
    await pair.waitInSync();
    assert.equal(fileOf(two.folder, id), fileOf(one.folder, id));
    assert.match(fileOf(two.folder, id), /Lisbon plans/);

    for (const computer of [one, two]) {
      assert.deepEqual(
        Object.keys(await notebook(computer)),
        [id],
        `${computer.name} holds the one note`,
      );
    }
  },
);

// Edited on both sides while the link is down: both texts are kept, on both
// computers, whichever side Syncthing's conflict copy lands on.
test("edits made on both sides while apart keep both texts", async (t) => {
  const { one, two, pair } = await startComputers(t);
  const content = "# Lisbon plans\n\nFlights and hotel.\n";
  const { id } = await store(one.sandbox, "create_note", {
    input: { title: "", content, language: "Markdown" },
  });
  await waitFor(async () => (await notebook(two))[id], {
    ...SYNC_WAIT,
    what: "the note on two",
  });
  await pair.waitInSync();

  await pair.pause();
  const textOne = "# Lisbon plans\n\nFlights booked on one.\n";
  const textTwo = "# Lisbon plans\n\nHotel booked on two.\n";
  await store(one.sandbox, "save_note", {
    input: {
      id,
      title: "Lisbon plans",
      content: textOne,
      language: "Markdown",
    },
  });
  await store(two.sandbox, "save_note", {
    input: {
      id,
      title: "Lisbon plans",
      content: textTwo,
      language: "Markdown",
    },
  });
  await waitFor(
    () =>
      fs
        .readFileSync(path.join(one.folder, fileOf(one.folder, id)), "utf8")
        .endsWith(textOne),
    {
      ...SYNC_WAIT,
      what: "one's edit in its file",
    },
  );
  await waitFor(
    () =>
      fs
        .readFileSync(path.join(two.folder, fileOf(two.folder, id)), "utf8")
        .endsWith(textTwo),
    {
      ...SYNC_WAIT,
      what: "two's edit in its file",
    },
  );
  await pair.resume();
  const bodies = async (computer) =>
    Object.values(await notebook(computer))
      .map((note) => note.content)
      .sort();
  const both = [textOne, textTwo].sort();
  await waitFor(
    async () => {
      await pair.waitInSync();
      const [a, b] = [await bodies(one), await bodies(two)];
      return (
        JSON.stringify(a) === JSON.stringify(both) &&
        JSON.stringify(b) === JSON.stringify(both)
      );
    },
    { ...SYNC_WAIT, what: "both texts on both computers" },
  );

  // Nothing twice: each text in one note on each side.
  for (const computer of [one, two])
    assert.equal(Object.keys(await notebook(computer)).length, 2);
});
