// Nothing typed is lost: not when a switch waits for a slow save, not when the
// page's process dies, not when a signal ends the app while the notes cannot
// be written.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { holdWriteLock, webProcessesOf } from "../lib/faults.js";
import { makeSandbox, pressKeys, waitFor } from "../lib/harness.js";
import { readWorkspace, store, typeKeys, waitForWorkspace, openWindow } from "../lib/page.js";

const RECOVERED = /^Quillnest stopped before your last changes were saved/;

const database = (sandbox) => path.join(sandbox.appData, "penwick.sqlite");

async function storedContents(sandbox) {
  const notes = await store(sandbox, "list_notes");
  return Promise.all(notes.map(async ({ id }) => (await store(sandbox, "get_note", { noteId: id })).content));
}

for (const [keys, tabsAfter] of [
  ["ctrl+t", /^Slow save.* \| \[Untitled\]$/],
  ["ctrl+w", /^\[Untitled\]$/],
]) {
  test(`${keys} while another program holds the write lock: the words typed during the save are stored too`, async () => {
    const sandbox = makeSandbox();
    const session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      const lock = await holdWriteLock(database(sandbox));
      let released = false;
      try {
        await typeKeys(driver, "Slow save");
        // The switch waits for the note's first save, which waits for the lock; meanwhile the
        // person types on.
        await pressKeys(windowId, keys);
        await typeKeys(driver, " and the words after");
        assert.equal((await readWorkspace(driver)).body, "Slow save and the words after");
        await lock.release();
        released = true;
      } finally {
        if (!released) await lock.release();
      }
      await waitForWorkspace(driver, { tabs: tabsAfter, body: "" });
      assert.deepEqual(await storedContents(sandbox), ["Slow save and the words after"]);
    } finally {
      await session.close();
      sandbox.cleanup();
    }
  });
}

test("a killed page process: the reloaded page brings the unsaved text back and stores it", async () => {
  const sandbox = makeSandbox();
  const session = await openWindow(sandbox);
  try {
    const { driver } = session;
    // Every save fails while the lock is held: the text lives in the page alone.
    const lock = await holdWriteLock(database(sandbox));
    try {
      await typeKeys(driver, "Five paragraphs of notes");
      await waitForWorkspace(driver, { status: /database is locked/ });
      const [webProcess] = await webProcessesOf(session.pid());
      assert.ok(webProcess, "the window's page process");
      process.kill(webProcess, "SIGKILL");
      // The shell reloads the page in a new process (WebDriver's session ends with the old one,
      // so the database tells what the new page did).
      await waitFor(
        async () => {
          const processes = await webProcessesOf(session.pid());
          return processes.length > 0 && !processes.includes(webProcess);
        },
        { what: "the reloaded page" },
      );
    } finally {
      await lock.release();
    }
    await waitFor(async () => (await storedContents(sandbox)).includes("Five paragraphs of notes"), {
      what: "the recovered text to be stored",
    });
    process.kill(session.pid(), "SIGTERM");
    await waitFor(() => session.exitCode() !== null, {
      what: "the app to end",
    });
    assert.deepEqual(await storedContents(sandbox), ["Five paragraphs of notes"]);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

test("SIGTERM while the notes cannot be written ends the app; the next start brings the text back", async () => {
  const sandbox = makeSandbox();
  const session = await openWindow(sandbox);
  let held = null;
  try {
    const { driver } = session;
    held = await holdWriteLock(database(sandbox));
    await typeKeys(driver, "Written while locked");
    await waitForWorkspace(driver, { status: /database is locked/ });
    process.kill(session.pid(), "SIGTERM");
    await waitFor(() => session.exitCode() !== null, {
      timeout: 20000,
      what: "the app to end",
    });
    assert.equal(session.exitCode(), 0);
  } finally {
    await held?.release();
    await session.close();
  }
  const next = await openWindow(sandbox);
  try {
    await waitForWorkspace(next.driver, {
      body: "Written while locked",
      status: RECOVERED,
    });
    await waitFor(async () => (await storedContents(sandbox)).includes("Written while locked"), {
      what: "the recovered text to be stored",
    });
  } finally {
    await next.close();
    sandbox.cleanup();
  }
});
