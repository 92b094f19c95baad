import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { holdWriteLock } from "../lib/faults.js";
import {
  bridge,
  clickTray,
  makeSandbox,
  pressKeys,
  sleep,
  startSession,
  trayMenu,
  visibleWindows,
  waitFor,
} from "../lib/harness.js";
import {
  ACTIVE_TAB,
  CLOSE_TAB,
  EDITOR,
  NEW_NOTE_BUTTON,
  TITLE_INPUT,
  pressWithControl,
  readWorkspace,
  statusWithTime,
  store,
  tabNamed,
  typeKeys,
  waitForEditor,
  waitForWorkspace,
} from "../lib/page.js";

// The page in the real window, booted on its first empty draft with the editor focused.
async function openPage(sandbox) {
  const session = await startSession(sandbox);
  await waitForEditor(session.driver);
  return session;
}

const storedNotes = async (sandbox) =>
  Promise.all(
    (await store(sandbox, "list_notes")).map(({ id }) => store(sandbox, "get_note", { noteId: id })),
  );

test("typing into the first draft stores it with its automatic title; a restart restores its tab behind a new empty draft", async () => {
  const sandbox = makeSandbox();
  try {
    let session = await openPage(sandbox);
    try {
      const { driver } = session;
      assert.deepEqual(await readWorkspace(driver), {
        tabs: "[Untitled]",
        title: "", // "Untitled" is the placeholder
        status: "Waiting for first save",
        body: "",
        editorFocused: true,
      });
      await typeKeys(driver, "# Weekly sync", Key.ENTER, "agenda: budget review");
      assert.deepEqual(await readWorkspace(driver), {
        tabs: "[Untitled *]",
        title: "", // "Untitled" is the placeholder
        status: "Waiting for first save",
        body: "# Weekly sync\nagenda: budget review",
        editorFocused: true,
      });

      await waitForWorkspace(driver, { tabs: "[Weekly sync]", status: /^Saved / });
      const [note, ...others] = await storedNotes(sandbox);
      assert.deepEqual(others, []);
      assert.equal(note.title, "Weekly sync");
      assert.equal(note.autoTitleSource, "heuristic:first_heading");
      assert.equal(note.content, "# Weekly sync\nagenda: budget review");
      assert.deepEqual(await readWorkspace(driver), {
        tabs: "[Weekly sync]",
        title: "Weekly sync",
        status: await statusWithTime(driver, "Saved ", note.updatedAt),
        body: note.content,
        editorFocused: true,
      });
    } finally {
      await session.close();
    }

    session = await openPage(sandbox);
    try {
      const { driver } = session;
      assert.deepEqual(await readWorkspace(driver), {
        tabs: "[Untitled] | Weekly sync",
        title: "", // "Untitled" is the placeholder
        status: "Waiting for first save",
        body: "",
        editorFocused: true,
      });
      // Selecting the restored note drops the empty draft's tab and shows the stored text.
      await (await tabNamed(driver, "Weekly sync")).click();
      const [note] = await storedNotes(sandbox);
      await waitForWorkspace(driver, {
        tabs: "[Weekly sync]",
        title: "Weekly sync",
        body: "# Weekly sync\nagenda: budget review",
        status: await statusWithTime(driver, "Ready - ", note.updatedAt),
      });
      assert.equal((await store(sandbox, "list_notes")).length, 1, "the empty drafts were never stored");
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

test("Ctrl+T and the + button open one new draft each; closing a typed draft's tab stores it first", async () => {
  const sandbox = makeSandbox();
  const session = await openPage(sandbox);
  try {
    const { driver } = session;
    await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
    const [windowId] = await visibleWindows(session.pid());
    // The shell's accelerator answers this press, and the page has a Ctrl+T handler of its own: one draft only.
    await pressKeys(windowId, "ctrl+t");
    await waitForWorkspace(driver, { tabs: "Untitled | [Untitled]", editorFocused: true });
    await sleep(500);
    assert.equal((await readWorkspace(driver)).tabs, "Untitled | [Untitled]", "one press, one draft");

    await typeKeys(driver, "Groceries", Key.ENTER, "milk and eggs");
    assert.equal((await readWorkspace(driver)).tabs, "Untitled | [Untitled *]", "closed before the autosave");
    await driver.findElement(By.css(`${ACTIVE_TAB} ${CLOSE_TAB}`)).click();
    await waitForWorkspace(driver, { tabs: "[Untitled]", body: "", editorFocused: true });
    const notes = await storedNotes(sandbox);
    assert.deepEqual(
      notes.map(({ title, content }) => ({ title, content })),
      [{ title: "Groceries", content: "Groceries\nmilk and eggs" }],
    );

    await driver.findElement(By.css(NEW_NOTE_BUTTON)).click();
    await waitForWorkspace(driver, { tabs: "Untitled | [Untitled]", editorFocused: true });
    await typeKeys(driver, "Call the plumber");
    await waitForWorkspace(driver, { tabs: "Untitled | [Call the plumber]", status: /^Saved / });
    assert.equal((await store(sandbox, "list_notes")).length, 2);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

test("the title input gives a note the user's own title, kept while the body changes, and clearing it hands it back", async () => {
  const sandbox = makeSandbox();
  const session = await openPage(sandbox);
  try {
    const { driver } = session;
    const editor = () => driver.findElement(By.css(EDITOR));
    const titleInput = () => driver.findElement(By.css(TITLE_INPUT));
    const stored = async () => {
      const [{ title, autoTitleSource, content }] = await storedNotes(sandbox);
      return { title, autoTitleSource, content };
    };

    await typeKeys(driver, "# Draft heading", Key.ENTER, "first line of text");
    await waitForWorkspace(driver, { title: "Draft heading", status: /^Saved / });

    await titleInput().click();
    await pressWithControl(driver, "a");
    await typeKeys(driver, "Budget plan");
    assert.equal((await readWorkspace(driver)).tabs, "[Draft heading *]");
    await editor().click(); // leaving the title saves it
    await waitForWorkspace(driver, { tabs: "[Budget plan]", title: "Budget plan", status: /^Saved / });
    assert.deepEqual(await stored(), {
      title: "Budget plan",
      autoTitleSource: null,
      content: "# Draft heading\nfirst line of text",
    });

    await pressWithControl(driver, Key.HOME);
    await typeKeys(driver, "# New heading", Key.ENTER);
    await waitForWorkspace(driver, { body: /^# New heading\n# Draft heading/, status: /^Saved / });
    assert.deepEqual(await stored(), {
      title: "Budget plan",
      autoTitleSource: null,
      content: "# New heading\n# Draft heading\nfirst line of text",
    });

    await titleInput().click();
    await pressWithControl(driver, "a");
    await typeKeys(driver, Key.BACK_SPACE);
    await editor().click();
    await waitForWorkspace(driver, { tabs: "[New heading]", title: "New heading", status: /^Saved / });
    assert.deepEqual(await stored(), {
      title: "New heading",
      autoTitleSource: "heuristic:first_heading",
      content: "# New heading\n# Draft heading\nfirst line of text",
    });
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

test("quitting from the tray right after typing stores the text, and the next start restores its tab", async () => {
  const sandbox = makeSandbox();
  try {
    let session = await openPage(sandbox);
    try {
      await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
      await typeKeys(session.driver, "Remember the milk");
      await clickTray(session.pid(), "Sair");
      await waitFor(() => session.exitCode() !== null, { what: "the exit" });
      assert.equal(session.exitCode(), 0);
    } finally {
      await session.close();
    }
    const notes = await storedNotes(sandbox);
    assert.deepEqual(
      notes.map(({ title, content }) => ({ title, content })),
      [{ title: "Remember the milk", content: "Remember the milk" }],
    );

    session = await openPage(sandbox);
    try {
      assert.equal((await readWorkspace(session.driver)).tabs, "[Untitled] | Remember the milk");
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

test("quitting while the backend refuses the save keeps the app running and shows the window with the error", async () => {
  const sandbox = makeSandbox();
  try {
    const session = await openPage(sandbox);
    try {
      await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
      await typeKeys(session.driver, "Soon gone");
      const [note] = await waitFor(async () => {
        const notes = await store(sandbox, "list_notes");
        return notes.length === 1 && notes;
      }, { what: "the autosave" });
      assert.equal(note.title, "Soon gone");
      // Another program holds the write lock: every save is refused.
      const lock = await holdWriteLock(path.join(sandbox.appData, "penwick.sqlite"));
      try {
        await typeKeys(session.driver, " and more");
        await bridge(session.driver, { kind: "window", op: "hide" });
        await waitFor(async () => (await visibleWindows(session.pid())).length === 0, { what: "the window to hide" });

        await clickTray(session.pid(), "Sair");
        await waitFor(async () => (await visibleWindows(session.pid())).length === 1, {
          what: "the window to come back",
        });
        assert.match((await readWorkspace(session.driver)).status, /database is locked/);
        // The watchdog wakes after 10 s and finds the quit cancelled.
        await sleep(11000);
        assert.equal(session.exitCode(), null);
        assert.equal((await readWorkspace(session.driver)).body, "Soon gone and more");
      } finally {
        await lock.release();
      }
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});
