import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { By, Key } from "selenium-webdriver";
import { makeSandbox, startSession, waitFor } from "../lib/harness.js";
import { pressWithControl, store, typeKeys, waitForEditor, waitForWorkspace } from "../lib/page.js";

const SEARCH_DIALOG = '[role="dialog"][aria-label="Search Notes"]';
const DELETE_DIALOG = '[role="dialog"][aria-label="Delete Collection"]';

async function openPage(sandbox) {
  const session = await startSession(sandbox);
  await waitForEditor(session.driver);
  return session;
}

/** Stores notes before the app starts, as earlier sessions would have. */
async function seedNotes(sandbox, contents) {
  fs.mkdirSync(sandbox.appData, { recursive: true });
  for (const content of contents) {
    await store(sandbox, "create_note", { input: { title: "", content, language: "" } });
  }
}

const BUDGET_NOTES = [
  "# Budget review\nmarketing budget review",
  "# Quarterly budget\nbudget forecast planning",
  "# Budget owners\nbudget spreadsheet owners",
];
const GARDEN_NOTES = ["# Garden tomatoes\ngarden watering", "# Garden compost\ncompost for the garden"];

/** The names of the collection rows in the sidebar, top to bottom. */
const collectionNames = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll("[data-collection-id] .sidebar-row-name")].map((name) => name.textContent);`,
  );

/** What the search panel shows: null while it is closed. */
const readSearch = (driver) =>
  driver.executeScript(
    `const dialog = document.querySelector(arguments[0]);
     if (!dialog) return null;
     return {
       focused: document.activeElement === dialog.querySelector("input"),
       query: dialog.querySelector("input").value,
       status: dialog.querySelector('[role="status"]').textContent,
       area: dialog.querySelector(".picker-empty")?.textContent ?? null,
       cards: [...dialog.querySelectorAll('[role="option"]')].map((card) => ({
         title: [...card.querySelector(".search-card-title").childNodes]
           .filter((node) => !node.classList?.contains("badge"))
           .map((node) => node.textContent)
           .join(""),
         openBadge: !!card.querySelector(".search-card-title .badge"),
         marks: [...card.querySelectorAll("mark")].map((mark) => mark.textContent),
         snippet: card.querySelector(".search-card-snippet").textContent,
         elementsInSnippet: [...card.querySelector(".search-card-snippet").children].map((child) => child.localName),
         selected: card.getAttribute("aria-selected") === "true",
       })),
     };`,
    SEARCH_DIALOG,
  );

/** Opens the "..." menu of the collection row named `name` and chooses `item`. */
async function chooseCollectionAction(driver, name, item) {
  const row = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll(".sidebar-collection")].find(
           (row) => row.querySelector(".sidebar-row-name")?.textContent === arguments[0]) ?? null;`,
        name,
      ),
    { what: `the collection row "${name}"` },
  );
  // The "..." button shows while the pointer is over the row.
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

test("a note found by a word in its body opens from the search panel with Enter", async () => {
  const sandbox = makeSandbox();
  const session = await openPage(sandbox);
  try {
    const { driver } = session;
    await typeKeys(driver, "# Zebra crossing", Key.ENTER, "the quokkaword sits beside <b>markup</b>");
    await waitForWorkspace(driver, { tabs: "[Zebra crossing]", status: /^Saved / });
    await driver.findElement(By.xpath('//aside//button[.//*[text()="New note"]]')).click();
    await waitForWorkspace(driver, { tabs: "Zebra crossing | [Untitled]" });

    await pressWithControl(driver, "k");
    await waitFor(async () => (await readSearch(driver))?.focused, { what: "the focused search input" });
    assert.equal(
      (await readSearch(driver)).status,
      "Search every local note by title or content. Open tabs appear first.",
    );
    await typeKeys(driver, "quokka");
    const found = await waitFor(
      async () => {
        const panel = await readSearch(driver);
        return panel?.cards.length === 1 && panel;
      },
      { what: "one result card" },
    );
    assert.equal(found.status, "1 match. Use Arrow keys and Enter to open one.");
    const [card] = found.cards;
    assert.equal(card.title, "Zebra crossing");
    assert.equal(card.openBadge, true, "the note is open in a tab");
    assert.deepEqual(card.marks, ["quokkaword"]);
    assert.equal(card.selected, true);
    // The note's markup characters are text in the snippet, not elements.
    assert.match(card.snippet, /<b>markup<\/b>/);
    assert.deepEqual(card.elementsInSnippet, ["mark"]);

    await typeKeys(driver, Key.ENTER);
    await waitForWorkspace(driver, { tabs: "[Zebra crossing]", title: "Zebra crossing" });
    await waitFor(async () => (await readSearch(driver)) === null, { what: "the search panel to close" });

    // The next opening starts from an empty query.
    await pressWithControl(driver, "k");
    await waitFor(async () => (await readSearch(driver))?.focused, { what: "the search panel again" });
    assert.equal((await readSearch(driver)).query, "");
    await typeKeys(driver, Key.ESCAPE);
    await waitFor(async () => (await readSearch(driver)) === null, { what: "Escape to close the panel" });
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

test("a collection renamed from the sidebar keeps its new name after a restart", async () => {
  const sandbox = makeSandbox();
  try {
    await seedNotes(sandbox, [...BUDGET_NOTES, ...GARDEN_NOTES]);
    let session = await openPage(sandbox);
    try {
      const { driver } = session;
      assert.deepEqual(await collectionNames(driver), ["General", "Budget", "Garden"]);
      await chooseCollectionAction(driver, "Budget", "Rename collection");
      const input = await waitFor(
        () => driver.executeScript('return document.activeElement?.matches(".sidebar-rename")'),
        { what: "the rename input to take the focus" },
      );
      assert.ok(input);
      assert.equal(
        await driver.executeScript(
          "const input = document.activeElement; return input.value.slice(input.selectionStart, input.selectionEnd)",
        ),
        "Budget",
        "the name is selected",
      );
      await typeKeys(driver, "Money plans", Key.ENTER);
      await waitFor(
        async () => JSON.stringify(await collectionNames(driver)) === '["General","Garden","Money plans"]',
        { what: "the renamed collection in its place by name" },
      );
    } finally {
      await session.close();
    }
    const stored = await store(sandbox, "list_collections");
    assert.equal(stored.find((collection) => collection.id === "smart:budget").name, "Money plans");

    session = await openPage(sandbox);
    try {
      assert.deepEqual(await collectionNames(session.driver), ["General", "Garden", "Money plans"]);
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

test("a collection deleted through the confirmation takes its notes out of search", async () => {
  const sandbox = makeSandbox();
  try {
    await seedNotes(sandbox, [...BUDGET_NOTES, ...GARDEN_NOTES]);
    const session = await openPage(sandbox);
    try {
      const { driver } = session;
      const readDialog = () =>
        driver.executeScript(
          `const dialog = document.querySelector(arguments[0]);
           return dialog && { text: dialog.innerText.replace(/\\s+/g, " ").trim(), modal: dialog.getAttribute("aria-modal") };`,
          DELETE_DIALOG,
        );

      await chooseCollectionAction(driver, "Budget", "Delete collection");
      const dialog = await waitFor(readDialog, { what: "the delete confirmation" });
      assert.equal(dialog.modal, "true");
      assert.match(dialog.text, /^Delete Collection Delete Budget\? /i);
      assert.match(
        dialog.text,
        / This will delete the collection and also delete the 3 saved notes currently inside it\. They stay in Recently deleted, where you can restore them, until you empty it\. Cancel Delete collection$/,
      );
      // Escape closes it without deleting anything.
      await typeKeys(driver, Key.ESCAPE);
      await waitFor(async () => (await readDialog()) === null, { what: "Escape to close the confirmation" });
      assert.equal((await store(sandbox, "list_notes")).length, 5);

      await chooseCollectionAction(driver, "Budget", "Delete collection");
      await waitFor(readDialog, { what: "the delete confirmation again" });
      await driver.findElement(By.xpath(`//*[@aria-label="Delete Collection"]//button[text()="Delete collection"]`)).click();
      await waitFor(async () => JSON.stringify(await collectionNames(driver)) === '["General","Garden"]', {
        what: "the collection to leave the sidebar",
      });

      await pressWithControl(driver, "k");
      await waitFor(async () => (await readSearch(driver))?.focused, { what: "the search panel" });
      await typeKeys(driver, "budget");
      const panel = await waitFor(
        async () => {
          const shown = await readSearch(driver);
          return shown?.area === "No note matches that query yet." && shown;
        },
        { what: "no results" },
      );
      assert.equal(panel.status, 'No matches for "budget".');
      assert.equal((await store(sandbox, "list_notes")).length, 2);
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});
