import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { By, Key } from "selenium-webdriver";
import { makeSandbox, startSession, waitFor } from "../lib/harness.js";
import { EDITOR, pressWithControl, store, TITLE_INPUT, typeKeys, waitForEditor, waitForWorkspace } from "../lib/page.js";

/** Opens the title bar's "..." menu and chooses `item` (a menu item, or a collection in the move list). */
async function chooseInTitleMenu(driver, item, role = "menuitem") {
  if ((await driver.findElements(By.css('[role="menu"]'))).length === 0) {
    await driver.findElement(By.css('.title-bar-menu button[aria-label="Note actions"]')).click();
  }
  const entry = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[role="menu"] [role="' + arguments[1] + '"]')].find(
           (entry) => entry.querySelector(".menu-item-label").textContent === arguments[0]) ?? null;`,
        item,
        role,
      ),
    { what: `the title bar's menu item "${item}"` },
  );
  await entry.click();
}

/** Chooses a syntax mode in the picker by typing its name. */
async function chooseSyntax(driver, name) {
  await waitFor(
    () => driver.executeScript(`return document.activeElement?.getAttribute("aria-label") === "Syntax mode";`),
    { what: "the syntax picker's focused input" },
  );
  await typeKeys(driver, name, Key.ENTER);
  await waitFor(
    async () => (await driver.findElements(By.css('[role="dialog"][aria-label="Set Syntax"]'))).length === 0,
    { what: "the syntax picker to close" },
  );
}

const storedNote = async (sandbox, noteId) => store(sandbox, "get_note", { noteId });

test("the title bar's menu moves, renames and sets the syntax of a note opened from search", async () => {
  const sandbox = makeSandbox();
  fs.mkdirSync(sandbox.appData, { recursive: true });
  const seed = (content) => store(sandbox, "create_note", { input: { title: "", content, language: "" } });
  const note = await seed("# Budget review\nmarketing budget review");
  await seed("# Quarterly budget\nbudget forecast planning");
  await seed("# Budget owners\nbudget spreadsheet owners");
  await seed("# Garden tomatoes\ngarden watering");
  await seed("# Garden compost\ncompost for the garden");
  assert.equal((await storedNote(sandbox, note.id)).primaryCollectionId, "smart:budget");

  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    await pressWithControl(driver, "k");
    await typeKeys(driver, "marketing");
    await waitFor(async () => (await driver.findElements(By.css('[role="option"]'))).length === 1, {
      what: "one search result",
    });
    await typeKeys(driver, Key.ENTER);
    await waitForWorkspace(driver, { title: "Budget review" });

    await chooseInTitleMenu(driver, "Move to collection");
    await chooseInTitleMenu(driver, "Garden", "menuitemradio");
    await waitFor(async () => (await storedNote(sandbox, note.id)).primaryCollectionId === "smart:garden", {
      what: "the note filed under Garden",
    });
    await waitForWorkspace(driver, { title: "Budget review", status: /^Saved / });

    await chooseInTitleMenu(driver, "Rename");
    await waitFor(
      () =>
        driver.executeScript(
          `const input = document.querySelector(arguments[0]);
           return document.activeElement === input && input.selectionStart === 0 && input.selectionEnd === input.value.length;`,
          TITLE_INPUT,
        ),
      { what: "the title field focused with its text selected" },
    );
    await typeKeys(driver, "Budget, moved", Key.TAB);
    await waitFor(async () => (await storedNote(sandbox, note.id)).title === "Budget, moved", {
      what: "the renamed title stored",
    });

    await chooseInTitleMenu(driver, "Set Syntax");
    await chooseSyntax(driver, "Python");
    await waitFor(async () => (await storedNote(sandbox, note.id)).language === "Python", {
      what: "the syntax mode stored",
    });
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

test("a draft's syntax mode is chosen from the title bar before its first save and stored with it", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    await waitForWorkspace(driver, { tabs: "[Untitled]", status: "Waiting for first save" });
    await chooseInTitleMenu(driver, "Set Syntax");
    await chooseSyntax(driver, "Python");
    // Nothing is stored for a mode alone.
    await new Promise((resolve) => setTimeout(resolve, 1200));
    assert.deepEqual(await store(sandbox, "list_notes"), []);

    await driver.findElement(By.css(EDITOR)).click();
    await typeKeys(driver, "print('hello')");
    await waitForWorkspace(driver, { status: /^Saved / });
    const [stored] = await store(sandbox, "list_notes");
    assert.equal((await storedNote(sandbox, stored.id)).language, "Python");
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
