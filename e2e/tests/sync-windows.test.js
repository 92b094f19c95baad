// Two computers on this machine, each an app window with its own XDG folders
// and its own notes folder, and two Syncthing daemons carrying the notes
// folders between them. What a person does in one window shows in the other:
// a typed note is listed and found there, a rename and a deletion follow, and
// edits made in both while the link is down keep both texts. Nothing arrives
// twice. With PENWICK_SYNC_DEBUG set, each computer's notes and files are
// printed at the end.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { makeSandbox, startSession, waitFor } from "../lib/harness.js";
import {
  EDITOR,
  pressWithControl,
  readWorkspace,
  store,
  TITLE_INPUT,
  typeKeys,
  waitForEditor,
  waitForWorkspace,
} from "../lib/page.js";
import { startSyncPair } from "../lib/syncthing.js";

// Anything that crosses Syncthing: the keeper's pass, the daemon's watcher,
// the transfer, the other keeper's pass and the page's next look.
const SYNC_WAIT = { timeout: 45000, interval: 100 };
const SEARCH_DIALOG = '[role="dialog"][aria-label="Search Notes"]';

/** One computer: a window whose notes folder, chosen earlier, is `<root>/Notes`. */
async function startWindow(name, windows) {
  const sandbox = makeSandbox();
  const folder = path.join(sandbox.root, "Notes");
  const computer = { name, sandbox, folder, session: null };
  windows.push(computer);
  fs.mkdirSync(folder);
  fs.mkdirSync(sandbox.appData, { recursive: true });
  fs.writeFileSync(path.join(sandbox.appData, "notes-folder"), `${folder}\n`);
  computer.session = await startSession(sandbox);
  computer.driver = computer.session.driver;
  await waitForEditor(computer.driver);
  return computer;
}

/** Two windows and the Syncthing pair between their notes folders, all ended when `t` ends. */
async function startWindows(t) {
  const windows = [];
  let pair = null;
  t.after(async () => {
    if (process.env.PENWICK_SYNC_DEBUG) {
      for (const computer of windows) {
        console.log(`--- ${computer.name}\n${computer.session?.stderr()}`);
        console.log(JSON.stringify(await store(computer.sandbox, "list_notes").catch(String)));
        for (const name of files(computer.folder))
          console.log(name, JSON.stringify(readFile(computer.folder, name)));
      }
    }
    await Promise.allSettled(windows.map((computer) => computer.session?.close()));
    await pair?.stop();
    for (const computer of windows) computer.sandbox.cleanup();
  });
  const one = await startWindow("one", windows);
  const two = await startWindow("two", windows);
  pair = await startSyncPair({ root: one.sandbox.root, folders: [one.folder, two.folder] });
  return { one, two, pair };
}

/** The collections in the sidebar, each with the titles listed under it (only the chosen one lists any). */
const readSidebar = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(".sidebar-collections > li")].map((item) => ({
       name: item.querySelector(".sidebar-collection .sidebar-row-name").textContent,
       chosen: !!item.querySelector(".sidebar-row-selected"),
       notes: [...item.querySelectorAll(".sidebar-note .sidebar-row-name")].map((name) => name.textContent).sort(),
     }));`,
  );

/**
 * What the sidebar files where: each collection that lists notes, by name, with their titles. It
 * chooses every collection in turn, as a person looking through them would.
 */
async function sidebarNotebook(driver) {
  const filed = {};
  for (const { name } of await readSidebar(driver)) {
    let collection = (await readSidebar(driver)).find((shown) => shown.name === name);
    if (!collection) continue; // gone meanwhile
    if (!collection.chosen) {
      await driver
        .findElement(By.xpath(`//*[contains(@class, "sidebar-collection")]/button[.//*[text()="${name}"]]`))
        .click();
      collection = await waitFor(
        async () => (await readSidebar(driver)).find((shown) => shown.name === name && shown.chosen),
        { what: `the collection "${name}" chosen` },
      );
    }
    if (collection.notes.length > 0) filed[name] = collection.notes;
  }
  return filed;
}

/** Chooses the collection that lists `title` and opens the note there, as a person would (double-click). */
async function openFromSidebar(driver, title) {
  const [name] =
    Object.entries(await sidebarNotebook(driver)).find(([, titles]) => titles.includes(title)) ?? [];
  assert.ok(name, `"${title}" is listed in the sidebar`);
  if (!(await readSidebar(driver)).find((shown) => shown.name === name)?.chosen) {
    await driver
      .findElement(By.xpath(`//*[contains(@class, "sidebar-collection")]/button[.//*[text()="${name}"]]`))
      .click();
  }
  const row = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll(".sidebar-note .sidebar-row-main")].find(
           (row) => row.querySelector(".sidebar-row-name").textContent === arguments[0]) ?? null;`,
        title,
      ),
    { what: `"${title}" in the sidebar` },
  );
  await driver.actions().doubleClick(row).perform();
}

/** Every title the sidebar lists, in any collection. */
const sidebarTitles = async (driver) =>
  Object.values(await sidebarNotebook(driver))
    .flat()
    .sort();

/**
 * Reads `read()` until `accept` takes what it gives or the wait for Syncthing is over, and gives
 * the last reading, for the caller's asserts to show.
 */
async function eventually(read, accept) {
  let last;
  await waitFor(async () => accept((last = await read())), SYNC_WAIT).catch(() => {});
  return last;
}

async function assertListed(computer, titles, what) {
  const same = (shown) => JSON.stringify(shown) === JSON.stringify(titles);
  assert.deepEqual(
    await eventually(() => sidebarTitles(computer.driver), same),
    titles,
    `${computer.name}'s sidebar (${what})`,
  );
}

/** The titles of the search panel's result cards, or null while it is closed. */
const searchHits = (driver) =>
  driver.executeScript(
    `const dialog = document.querySelector(arguments[0]);
     return dialog && [...dialog.querySelectorAll('[role="option"] .search-card-title')].map((title) =>
       [...title.childNodes].filter((node) => !node.classList?.contains("badge")).map((node) => node.textContent).join(""));`,
    SEARCH_DIALOG,
  );

/** Opens the title bar's "..." menu and chooses `item`. */
async function chooseInTitleMenu(driver, item) {
  await driver.findElement(By.css('.title-bar-menu button[aria-label="Note actions"]')).click();
  const entry = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find(
           (entry) => entry.querySelector(".menu-item-label").textContent === arguments[0]) ?? null;`,
        item,
      ),
    { what: `the title bar's menu item "${item}"` },
  );
  await entry.click();
}

/** Types `text` at the end of the open note, as a person would after clicking into it. */
async function typeAtEnd(driver, text) {
  await driver.findElement(By.css(EDITOR)).click();
  await pressWithControl(driver, Key.END);
  await typeKeys(driver, text);
}

/** The files under a notes folder, relative, without Syncthing's own. */
function files(folder) {
  return fs
    .readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(folder, path.join(entry.parentPath ?? entry.path, entry.name)))
    .filter(
      (name) => !name.split(path.sep).some((part) => part.startsWith(".st") || part.startsWith(".syncthing")),
    )
    .sort();
}

const readFile = (folder, name) => fs.readFileSync(path.join(folder, name), "utf8");

/** Every live note's title and text, by id. */
async function notebook(computer) {
  const notes = {};
  for (const { id } of await store(computer.sandbox, "list_notes")) {
    const { title, content } = await store(computer.sandbox, "get_note", { noteId: id });
    notes[id] = { title, content };
  }
  return notes;
}

/** Once both folders are in step: the same notes on both sides, and one file per note in each folder. */
async function assertNothingTwice(one, two, pair) {
  const ids = async (computer) => (await store(computer.sandbox, "list_notes")).map((note) => note.id).sort();
  const last = await eventually(
    async () => {
      await pair.waitInSync();
      return {
        idsOne: await ids(one),
        idsTwo: await ids(two),
        filesOne: files(one.folder),
        filesTwo: files(two.folder),
      };
    },
    (seen) =>
      JSON.stringify(seen.idsOne) === JSON.stringify(seen.idsTwo) &&
      JSON.stringify(seen.filesOne) === JSON.stringify(seen.filesTwo) &&
      seen.filesOne.length === seen.idsOne.length,
  );
  assert.deepEqual(last.idsTwo, last.idsOne, "the same notes on both computers");
  assert.deepEqual(last.filesTwo, last.filesOne, "the same files in both folders");
  assert.equal(last.filesOne.length, last.idsOne.length, `one file per note: ${last.filesOne.join(", ")}`);
}

test("a note typed in one window is listed, found, renamed and deleted in the other", async (t) => {
  const { one, two, pair } = await startWindows(t);

  await typeKeys(one.driver, "# Lisbon trip", Key.ENTER, "Flights and hotel for the Lisbon trip in May.");
  await waitForWorkspace(one.driver, { title: "Lisbon trip", status: /^Saved / });
  const saved = Date.now();
  const filed = await eventually(
    () => sidebarNotebook(two.driver),
    (shown) => Object.values(shown).flat().includes("Lisbon trip"),
  );
  t.diagnostic(`from "Saved" in one to the note listed in two's sidebar: ${Date.now() - saved} ms`);
  assert.deepEqual(Object.values(filed).flat(), ["Lisbon trip"], "two's sidebar");
  assert.deepEqual(filed, await sidebarNotebook(one.driver), "filed under the same collection as in one");

  // Two finds it by a word of its text and opens it.
  await pressWithControl(two.driver, "k");
  await waitFor(
    () =>
      two.driver.executeScript(
        `return document.activeElement?.matches(arguments[0] + " input")`,
        SEARCH_DIALOG,
      ),
    {
      what: "two's search input",
    },
  );
  await typeKeys(two.driver, "hotel");
  await waitFor(async () => JSON.stringify(await searchHits(two.driver)) === '["Lisbon trip"]', {
    what: "one hit for the word in two's search",
  });
  await typeKeys(two.driver, Key.ENTER);
  await waitForWorkspace(two.driver, {
    title: "Lisbon trip",
    body: "# Lisbon trip\nFlights and hotel for the Lisbon trip in May.",
  });

  // A title typed in one renames the note in two, where it is open.
  await chooseInTitleMenu(one.driver, "Rename");
  await waitFor(
    () => one.driver.executeScript(`return document.activeElement?.matches(arguments[0])`, TITLE_INPUT),
    { what: "one's title field" },
  );
  await typeKeys(one.driver, "Lisbon plans", Key.TAB);
  await waitForWorkspace(one.driver, { title: "Lisbon plans", status: /^Saved / });
  await assertListed(two, ["Lisbon plans"], "the rename");
  await waitForWorkspace(two.driver, { title: "Lisbon plans" }, "the open note in two renamed");

  // Deleted in one: it leaves two's sidebar and waits in two's "Recently deleted".
  await chooseInTitleMenu(one.driver, "Delete");
  await assertListed(one, [], "the deletion");
  await assertListed(two, [], "the deletion");
  // Two had it open and held no edit: its tab closes, and the status line says where it went.
  await waitForWorkspace(
    two.driver,
    { status: /Lisbon plans was deleted elsewhere; it is in Recently deleted/ },
    "two's open note closed",
  );
  assert.doesNotMatch((await readWorkspace(two.driver)).tabs, /Lisbon plans/);
  await two.driver.findElement(By.css(".sidebar-deleted-toggle")).click();
  await waitFor(
    () =>
      two.driver.executeScript(
        `return [...document.querySelectorAll(".sidebar-deleted-title")].map((title) => title.textContent).join() === "Lisbon plans"`,
      ),
    { what: "the note in two's Recently deleted" },
  );

  await assertNothingTwice(one, two, pair);
  assert.deepEqual(files(one.folder), []);
});

test("edits made in both windows while the link is down keep both texts, in both notebooks", async (t) => {
  const { one, two, pair } = await startWindows(t);
  await typeKeys(one.driver, "# Packing list", Key.ENTER, "Passport");
  await waitForWorkspace(one.driver, { title: "Packing list", status: /^Saved / });
  await assertListed(two, ["Packing list"], "the new note");
  const row = await two.driver.findElement(By.css(".sidebar-note .sidebar-row-main"));
  await two.driver.actions().doubleClick(row).perform();
  await waitForWorkspace(two.driver, { title: "Packing list", body: "# Packing list\nPassport" });
  await pair.waitInSync();

  await pair.pause();
  const [textOne, textTwo] = ["# Packing list\nPassport, sunscreen", "# Packing list\nPassport, hat"];
  await typeAtEnd(one.driver, ", sunscreen");
  await typeAtEnd(two.driver, ", hat");
  for (const [computer, text] of [
    [one, textOne],
    [two, textTwo],
  ]) {
    await waitForWorkspace(computer.driver, { body: text, status: /^Saved / });
    await waitFor(
      () => files(computer.folder).some((name) => readFile(computer.folder, name).endsWith(text)),
      {
        ...SYNC_WAIT,
        what: `${computer.name}'s edit in its file`,
      },
    );
  }
  await pair.resume();

  // Both windows list the note and its conflict copy, dated the day it was found (in UTC).
  const conflictTitle = `Packing list (conflict ${new Date().toISOString().slice(0, 10)})`;
  for (const computer of [two, one])
    await assertListed(computer, ["Packing list", conflictTitle], "both sides");

  // Both texts survive on both computers, each in one note.
  const both = [textOne, textTwo].sort();
  const texts = async (computer) =>
    Object.values(await notebook(computer))
      .map((note) => note.content)
      .sort();
  for (const computer of [one, two]) {
    const same = (shown) => JSON.stringify(shown) === JSON.stringify(both);
    assert.deepEqual(
      await eventually(() => texts(computer), same),
      both,
      `${computer.name} keeps both texts`,
    );
  }

  // The open note in each window shows what its notebook now holds for it.
  const kept = Object.values(await notebook(one)).find((note) => note.title === "Packing list");
  for (const computer of [one, two]) {
    await waitForWorkspace(
      computer.driver,
      { title: "Packing list", body: kept.content },
      `${computer.name}'s open note`,
    );
  }

  // The copy leads back to the note it was split from, in either window.
  await openFromSidebar(two.driver, conflictTitle);
  await waitForWorkspace(two.driver, { title: conflictTitle });
  const origin = await waitFor(() => two.driver.findElement(By.css(".title-conflict")), {
    what: "the conflict copy's origin beside two's status line",
  });
  assert.equal(await origin.getText(), "Kept from a conflict with Packing list");
  await origin.findElement(By.css("button")).click();
  await waitForWorkspace(
    two.driver,
    { title: "Packing list", body: kept.content },
    "the original opened from its copy",
  );

  await assertNothingTwice(one, two, pair);
  // Nothing was deleted on the way: each window's "Recently deleted" is empty, once it shows
  // what its notebook holds.
  for (const computer of [one, two]) {
    const stored = String((await store(computer.sandbox, "list_deleted_notes")).length);
    const shown = await eventually(
      () => computer.driver.findElement(By.css(".sidebar-deleted-toggle .sidebar-count")).getText(),
      (count) => count === stored,
    );
    assert.equal(shown, "0", `${computer.name}'s Recently deleted`);
  }
});
