// The window under a real pointer and keyboard: every part of every tab answers, a double click
// opens the row it was made on, menus work from the keyboard alone, Ctrl+Shift+Tab as GTK sends it,
// and the metadata panel fits its column when the page is zoomed.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { makeSandbox, pressKeys, waitFor } from "../lib/harness.js";
import { ACTIVE_TAB, CLOSE_TAB, TAB, store, openWindow } from "../lib/page.js";
import { centreOf, clickAt, pointAt, pressKeysHere, turnWheel } from "../lib/pointer.js";

/** Stores plain notes titled `titles` before the app starts; gives their records. */
async function seedNotes(sandbox, titles) {
  fs.mkdirSync(sandbox.appData, { recursive: true });
  const records = [];
  for (const title of titles) {
    records.push(await store(sandbox, "create_note", { input: { title, content: title, language: "" } }));
  }
  return records;
}

const run = promisify(execFile);

/** Gives every stored note one `updatedAt`, as an import of many files does. */
async function tieUpdateTimes(sandbox) {
  const database = path.join(sandbox.appData, "penwick.sqlite");
  const script = `import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE notes SET updated_at = (SELECT MAX(updated_at) FROM notes)")
db.commit()`;
  await run("python3", ["-c", script, database]);
}

/** The titles of the sidebar's note rows, top to bottom. */
const rowTitles = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(".sidebar-note .sidebar-row-main")].map((row) => row.title);`,
  );

const tabLabels = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].map((tab) =>
       (tab.getAttribute("aria-selected") === "true" ? "*" : "") + tab.querySelector(".tab-label").textContent);`,
    TAB,
  );

/** Opens a note from the sidebar in a pinned tab (a double click on its row). */
async function pinFromSidebar(driver, title) {
  await driver.executeScript(
    `const row = [...document.querySelectorAll(".sidebar-note .sidebar-row-main")].find((b) => b.title === arguments[0]);
     row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 }));`,
    title,
  );
  await waitFor(async () => (await tabLabels(driver)).includes(`*${title}`), { what: `the tab of ${title}` });
}

/** Turns the wheel over the tab strip until the `index`th tab lies wholly inside it. */
async function wheelTabIntoView(driver, windowId, index) {
  const where = () =>
    driver.executeScript(
      `const strip = document.querySelector(".tab-scroller").getBoundingClientRect();
       const tab = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();
       return tab.left < strip.left ? -1 : tab.right > strip.right ? 1 : 0;`,
      TAB,
      index,
    );
  await pointAt(windowId, await centreOf(driver, ".tab-scroller"));
  for (let turns = 0; turns < 40; turns += 1) {
    const side = await where();
    if (side === 0) return;
    await turnWheel(side);
  }
  throw new Error(`the wheel did not bring tab ${index} into view`);
}

test("a click anywhere on a tab, and on its x, answers with eight tabs open; the wheel scrolls the strip", async () => {
  const sandbox = makeSandbox();
  const titles = ["Apricot", "Birch", "Copper", "Dune", "Ember", "Fjord", "Granite", "Harbour"];
  try {
    await seedNotes(sandbox, titles);
    const session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      for (const title of titles) await pinFromSidebar(driver, title);
      assert.equal((await tabLabels(driver)).length, 8);
      assert.ok(
        await driver.executeScript(
          `const strip = document.querySelector(".tab-scroller"); return strip.scrollWidth > strip.clientWidth;`,
        ),
        "the tabs overflow the strip",
      );

      // The centre of each tab selects it (the last one is active to begin with).
      for (let index = 0; index < 8; index += 1) {
        await wheelTabIntoView(driver, windowId, index);
        await clickAt(windowId, await centreOf(driver, TAB, index));
        await waitFor(async () => (await tabLabels(driver))[index] === `*${titles[index]}`, {
          what: `a click on the centre of tab ${index + 1} to select it`,
        });
      }
      // The x of each tab closes it, whichever tab is active.
      for (let left = 8; left > 0; left -= 1) {
        const index = left === 8 ? 0 : left - 1;
        const closing = (await tabLabels(driver))[index].replace(/^\*/, "");
        await wheelTabIntoView(driver, windowId, index);
        await clickAt(windowId, await centreOf(driver, CLOSE_TAB, index));
        await waitFor(async () => !(await tabLabels(driver)).some((label) => label.endsWith(closing)), {
          what: `a click on the x of "${closing}" to close it`,
        });
      }
      assert.deepEqual(await tabLabels(driver), ["*Untitled"], "a new draft once the last tab closed");
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

test("Ctrl+Shift+Tab from the real keyboard goes to the previous tab, Ctrl+Tab to the next", async () => {
  const sandbox = makeSandbox();
  const titles = ["First", "Second", "Third"];
  try {
    await seedNotes(sandbox, titles);
    const session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      for (const title of titles) await pinFromSidebar(driver, title);
      await clickAt(windowId, await centreOf(driver, '[role="textbox"][aria-label="Note body"]'));
      await driver.executeScript(`window.__tabKeys = [];
        addEventListener("keydown", (e) => e.code === "Tab" && __tabKeys.push(e.key + (e.shiftKey ? "+shift" : "")), true);`);
      const active = () =>
        driver.executeScript(`return document.querySelector(arguments[0]).textContent`, ACTIVE_TAB);
      for (const [keys, expected] of [
        ["ctrl+shift+Tab", "Second"],
        ["ctrl+shift+Tab", "First"],
        ["ctrl+shift+Tab", "Third"],
        ["ctrl+Tab", "First"],
      ]) {
        await pressKeysHere(keys);
        await waitFor(async () => (await active()).startsWith(expected), {
          what: `${keys} to reach ${expected}`,
        });
      }
      // GTK sends Shift+Tab as ISO_Left_Tab, which the page sees without a key name.
      assert.deepEqual(await driver.executeScript("return __tabKeys"), [
        "Unidentified+shift",
        "Unidentified+shift",
        "Unidentified+shift",
        "Tab",
      ]);
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

test("a double click on a row whose note shares its time with others opens that note, and no row moves", async () => {
  const sandbox = makeSandbox();
  const titles = ["Anchor", "Basalt", "Cinder", "Delta", "Estuary", "Fennel"];
  try {
    await seedNotes(sandbox, titles);
    await tieUpdateTimes(sandbox);
    const session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      const before = await waitFor(async () => {
        const rows = await rowTitles(driver);
        return rows.length === titles.length && rows;
      });
      // Two rows below the top, so a row moved to the top would put another under the pointer.
      for (const index of [2, 4]) {
        const title = before[index];
        await clickAt(windowId, await centreOf(driver, ".sidebar-note .sidebar-row-main", index), {
          repeat: 2,
          delay: 250,
        });
        await waitFor(
          async () => {
            const tabs = await tabLabels(driver);
            const preview = await driver.executeScript(`return !!document.querySelector(".tab-preview")`);
            return tabs.includes(`*${title}`) && !preview;
          },
          { what: `"${title}" open in a pinned tab` },
        );
        assert.deepEqual(await rowTitles(driver), before, "the rows keep their places");
      }
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

/** What holds the keyboard focus: "body", a menu item's text, or an element's label or title. */
const focused = (driver) =>
  driver.executeScript(`const element = document.activeElement;
    if (!element || element === document.body) return "body";
    const role = element.getAttribute("role") ?? element.localName;
    const label = element.querySelector(".menu-item-label, .settings-title");
    const name = element.getAttribute("aria-label") || element.title || label?.textContent || "";
    const text = name || element.textContent.replace(/\\s+/g, " ").trim();
    return role + ": " + text;`);

async function waitForFocus(driver, expected, what) {
  let last;
  try {
    await waitFor(async () => {
      last = await focused(driver);
      return expected instanceof RegExp ? expected.test(last) : last === expected;
    });
  } catch (error) {
    error.message = `${what}: focus on ${last}, not ${expected}`;
    throw error;
  }
}

const BUDGET_NOTES = [
  "# Budget review\nmarketing budget review",
  "# Quarterly budget\nbudget forecast planning",
  "# Budget owners\nbudget spreadsheet owners",
];
const GARDEN_NOTES = ["# Garden tomatoes\ngarden watering", "# Garden compost\ncompost for the garden"];

test("every menu works from the keyboard alone, and the focus never falls to the page", async () => {
  const sandbox = makeSandbox();
  try {
    fs.mkdirSync(sandbox.appData, { recursive: true });
    for (const content of [...BUDGET_NOTES, ...GARDEN_NOTES]) {
      await store(sandbox, "create_note", { input: { title: "", content, language: "" } });
    }
    const session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      const keys = async (...names) => {
        for (const name of names) await pressKeys(windowId, name);
      };
      const focusOn = (selector) =>
        driver.executeScript(`document.querySelector(arguments[0]).focus()`, selector);

      // Into the Budget collection, from the keyboard.
      await focusOn('[data-collection-id="smart:budget"]');
      await keys("Return");
      await waitFor(async () => (await rowTitles(driver)).length === 3, { what: "the Budget notes" });
      const [first, second] = await rowTitles(driver);

      // A note's menu: the first item takes the focus, arrows walk, Escape goes back to "...".
      await keys("Tab", "Tab");
      await waitForFocus(driver, `button: ${first}`, "Tab past the collection's ...");
      await keys("Tab");
      await waitForFocus(driver, `button: Actions for ${first}`, "Tab from the row");
      await keys("Return");
      await waitForFocus(driver, "menuitem: Move to collection", "Enter on ...");
      await keys("Down");
      await waitForFocus(driver, "menuitem: Set Syntax", "Down");
      await keys("Up", "Up");
      await waitForFocus(driver, "menuitem: Delete", "Up past the first item");
      await keys("Escape");
      await waitForFocus(driver, `button: Actions for ${first}`, "Escape");

      // Rename, then the focus is back on the row.
      await keys("Return", "Down", "Down", "Return");
      await waitForFocus(driver, "input: Rename note", "Rename");
      await keys("ctrl+a");
      await run("xdotool", ["type", "--delay", "30", "Budget plans"]);
      await keys("Return");
      await waitForFocus(driver, "button: Budget plans", "the renamed row");

      // Delete, then the focus is on the neighbour row.
      await keys("Tab", "Return", "Up", "Return");
      await waitFor(async () => !(await rowTitles(driver)).includes("Budget plans"), { what: "the delete" });
      await waitForFocus(driver, `button: ${second}`, "after the delete");

      // A collection's menu, its delete confirmation, then the focus on a neighbouring collection.
      await focusOn('[aria-label="Actions for Garden"]');
      await keys("Return");
      await waitForFocus(driver, "menuitem: Rename collection", "Enter on the collection's ...");
      await keys("Down", "Return");
      await waitForFocus(driver, "button: Cancel", "the confirmation");
      await keys("Tab", "Return");
      await waitFor(
        async () =>
          !(await driver.executeScript(
            `return !!document.querySelector('[data-collection-id="smart:garden"]')`,
          )),
        { what: "the collection to go" },
      );
      await waitForFocus(driver, /^button: (General|Budget)/, "after the collection's delete");

      // The settings menu: the first row takes the focus; Escape returns to the button.
      await focusOn(".sidebar-footer .sidebar-entry");
      await keys("Return");
      await waitForFocus(driver, /^menuitem: Theme/, "Enter on Settings");
      await keys("Down");
      await waitForFocus(driver, /^menuitemcheckbox: /, "Down in the settings");
      await keys("Escape");
      await waitForFocus(driver, "button: SettingsMenu", "Escape in the settings");

      // The title bar's menu.
      await focusOn('.title-bar [aria-label="Note actions"]');
      await keys("Return");
      await waitForFocus(driver, "menuitem: Show metadata", "Enter on the title bar's ...");
      await keys("Escape");
      await waitForFocus(driver, "button: Note actions", "Escape in the title bar's menu");
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

test("at zoom 1.5 the metadata panel fits its column, and its > answers the pointer", async () => {
  const sandbox = makeSandbox();
  try {
    await seedNotes(sandbox, ["Zoomed note"]);
    const session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      await driver.executeScript("document.activeElement.blur()");
      for (let step = 0; step < 5; step += 1) await pressKeys(windowId, "ctrl+equal");
      await waitFor(() => driver.executeScript(`return document.documentElement.style.zoom === "1.5"`), {
        what: "the zoom to reach 1.5",
      });
      await pressKeys(windowId, "ctrl+shift+b");
      const overflow = () =>
        driver.executeScript(`
          const column = document.querySelector(".workspace-metadata").getBoundingClientRect();
          const zoom = Number(document.documentElement.style.zoom);
          if (column.width < 200 || column.right * zoom > innerWidth + 1) return "the column is off the window";
          const outside = [...document.querySelectorAll(".metadata-panel *")].filter((element) => {
            const rect = element.getBoundingClientRect();
            return rect.width > 0 && rect.right > column.right + 0.5;
          });
          return outside.map((element) => element.className || element.localName).join(", ");`);
      await waitFor(async () => (await overflow()) === "", {
        what: "the panel's content inside its column",
      }).catch(async (error) => {
        error.message += `; sticking out: ${await overflow()}`;
        throw error;
      });
      await clickAt(windowId, await centreOf(driver, '.metadata-panel [aria-label="Hide metadata"]'));
      await waitFor(
        () =>
          driver.executeScript(
            `return document.querySelector(".workspace-metadata").getBoundingClientRect().width === 0`,
          ),
        { what: "the > to collapse the panel" },
      );
      // Collapsed, no boundary line is left at the window's edge.
      assert.equal(
        await driver.executeScript(
          `return document.querySelector(".workspace-metadata").previousElementSibling.getBoundingClientRect().width`,
        ),
        0,
      );
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});
