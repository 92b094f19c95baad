import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { By, Key } from "selenium-webdriver";
import { makeSandbox, startSession, waitFor } from "../lib/harness.js";
import { STATUS, store, typeKeys, waitForEditor } from "../lib/page.js";

const DELETE_DIALOG = '[role="dialog"][aria-label="Delete Collection"]';
const FOREVER_DIALOG = '[role="dialog"][aria-label="Delete Forever"]';

const NOTES = [
  "# Budget review\nmarketing budget review",
  "# Quarterly budget\nbudget forecast planning",
  "# Budget owners\nbudget spreadsheet owners",
  "# Garden tomatoes\ngarden watering",
  "# Garden compost\ncompost for the garden",
];

/** The names of the collection rows in the sidebar, top to bottom. */
const collectionNames = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll("[data-collection-id] .sidebar-row-name")].map((name) => name.textContent);`,
  );

/** What "Recently deleted" shows: its count, whether it is unfolded, and its rows' titles. */
const readDeleted = (driver) =>
  driver.executeScript(`
    const place = document.querySelector('section[aria-label="Recently deleted"]');
    if (!place) return null;
    const toggle = place.querySelector(".sidebar-deleted-toggle");
    return {
      count: toggle.querySelector(".sidebar-count").textContent,
      expanded: toggle.getAttribute("aria-expanded") === "true",
      titles: [...place.querySelectorAll(".sidebar-deleted-title")].map((title) => title.textContent),
    };`);

async function waitForDeleted(driver, expected, what) {
  let last = null;
  try {
    return await waitFor(
      async () => {
        const shown = await readDeleted(driver);
        // In the expected order of keys (the driver gives them in its own).
        last = shown && { count: shown.count, expanded: shown.expanded, titles: shown.titles };
        return last && JSON.stringify(last) === JSON.stringify(expected) && last;
      },
      { what: `${what}: ${JSON.stringify(expected)}` },
    );
  } catch (error) {
    error.message += ` (last seen: ${JSON.stringify(last)})`;
    throw error;
  }
}

/** Opens the "..." menu of the row matching `rowSelector` whose name is `name`, and chooses `item`. */
async function chooseRowAction(driver, rowSelector, name, item) {
  const row = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll(arguments[0])].find(
           (row) => row.querySelector(".sidebar-row-name")?.textContent === arguments[1]) ?? null;`,
        rowSelector,
        name,
      ),
    { what: `the row "${name}"` },
  );
  await driver.actions().move({ origin: row }).perform();
  await row.findElement(By.css(".sidebar-more")).click();
  const menuItem = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find(
           (entry) => entry.textContent === arguments[0]) ?? null;`,
        item,
      ),
    { what: `the menu item "${item}"` },
  );
  await menuItem.click();
}

test("a deleted collection comes back with Undo; a deleted note comes back from Recently deleted or goes for good", async () => {
  const sandbox = makeSandbox();
  try {
    fs.mkdirSync(sandbox.appData, { recursive: true });
    for (const content of NOTES)
      await store(sandbox, "create_note", {
        input: { title: "", content, language: "" },
      });
    const session = await startSession(sandbox);
    try {
      const { driver } = session;
      await waitForEditor(driver);
      await waitForDeleted(driver, { count: "0", expanded: false, titles: [] }, "an empty, folded place");

      // Delete "Budget" with its three notes, then take it back from the status line.
      await chooseRowAction(driver, ".sidebar-collection", "Budget", "Delete collection");
      await waitFor(
        () => driver.executeScript(`return !!document.querySelector(arguments[0]);`, DELETE_DIALOG),
        {
          what: "the delete confirmation",
        },
      );
      await driver
        .findElement(By.xpath(`//*[@aria-label="Delete Collection"]//button[text()="Delete collection"]`))
        .click();
      await waitFor(async () => JSON.stringify(await collectionNames(driver)) === '["General","Garden"]', {
        what: "Budget to leave the sidebar",
      });
      await waitFor(
        async () => {
          const text = await driver.executeScript(
            `return document.querySelector(arguments[0]).textContent;`,
            STATUS,
          );
          return text === "Deleted Budget and its 3 notes";
        },
        { what: "the delete's result in the status line" },
      );
      await waitForDeleted(
        driver,
        { count: "3", expanded: false, titles: [] },
        "the three notes in the place",
      );
      await driver.findElement(By.css(".title-undo")).click();
      await waitFor(
        async () => JSON.stringify(await collectionNames(driver)) === '["General","Budget","Garden"]',
        {
          what: "Budget to come back",
        },
      );
      await waitForDeleted(driver, { count: "0", expanded: false, titles: [] }, "the place emptied by Undo");
      assert.equal((await store(sandbox, "list_notes")).length, 5);
      assert.deepEqual(await store(sandbox, "list_deleted_notes"), []);

      // Delete a note from the sidebar; restore it from the place, by keyboard.
      await driver.findElement(By.css('[data-collection-id="smart:garden"]')).click();
      await chooseRowAction(driver, ".sidebar-note", "Garden compost", "Delete");
      await waitForDeleted(driver, { count: "1", expanded: false, titles: [] }, "the deleted note counted");
      await driver.findElement(By.css(".sidebar-deleted-toggle")).click();
      await waitForDeleted(
        driver,
        { count: "1", expanded: true, titles: ["Garden compost"] },
        "the place unfolded",
      );
      await driver.findElement(By.css("[data-deleted-note-id]")).sendKeys(Key.ENTER);
      await waitFor(
        () =>
          driver.executeScript(
            `return document.activeElement?.getAttribute("role") === "menuitem" && document.activeElement.textContent;`,
          ),
        { what: "the menu's first item to take the focus" },
      ).then((item) => assert.equal(item, "Restore"));
      await typeKeys(driver, Key.ENTER);
      await waitForDeleted(driver, { count: "0", expanded: true, titles: [] }, "the note restored");
      const restored = (await store(sandbox, "list_notes")).find((note) => note.title === "Garden compost");
      assert.equal(restored?.primaryCollectionId, "smart:garden");
      assert.equal(
        await driver.executeScript(`return document.activeElement !== document.body;`),
        true,
        "the focus stays in the sidebar",
      );

      // Delete it again (Garden, gone with its second note, is back to choose), then forever: only
      // after the confirmation.
      await driver.findElement(By.css('[data-collection-id="smart:garden"]')).click();
      await chooseRowAction(driver, ".sidebar-note", "Garden compost", "Delete");
      await waitForDeleted(
        driver,
        { count: "1", expanded: true, titles: ["Garden compost"] },
        "deleted again",
      );
      await chooseRowAction(
        driver,
        ".sidebar-deleted-notes .sidebar-note",
        "Garden compost",
        "Delete forever",
      );
      const text = await waitFor(
        () =>
          driver.executeScript(
            `return document.querySelector(arguments[0])?.innerText.replace(/\\s+/g, " ").trim() ?? null;`,
            FOREVER_DIALOG,
          ),
        { what: "the confirmation" },
      );
      assert.match(
        text,
        /^Delete Forever Delete Garden compost forever\? .* This cannot be undone\. Cancel Delete forever$/i,
      );
      assert.equal(
        (await store(sandbox, "list_deleted_notes")).length,
        1,
        "nothing goes before the confirmation",
      );
      await driver
        .findElement(By.xpath(`//*[@aria-label="Delete Forever"]//button[text()="Delete forever"]`))
        .click();
      await waitForDeleted(driver, { count: "0", expanded: true, titles: [] }, "the note gone for good");
      assert.deepEqual(await store(sandbox, "list_deleted_notes"), []);
      assert.equal((await store(sandbox, "list_notes")).length, 4);
      assert.deepEqual(await store(sandbox, "search_notes", { query: "compost" }), []);
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});
