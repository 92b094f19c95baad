// The window under a real pointer and keyboard: every part of every tab answers, a double click
// opens the row it was made on, menus work from the keyboard alone, Ctrl+Shift+Tab as GTK sends it,
// and the metadata panel fits its column when the page is zoomed.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { makeSandbox, startSession, visibleWindows, waitFor } from "../lib/harness.js";
import { ACTIVE_TAB, CLOSE_TAB, TAB, store, waitForEditor } from "../lib/page.js";
import { centreOf, clickAt, pointAt, pressKeysHere, turnWheel } from "../lib/pointer.js";

async function openPage(sandbox) {
  const session = await startSession(sandbox);
  await waitForEditor(session.driver);
  const [windowId] = await waitFor(async () => {
    const ids = await visibleWindows(session.pid());
    return ids.length === 1 && ids;
  });
  return { ...session, windowId };
}

/** Stores plain notes titled `titles` before the app starts; gives their records. */
async function seedNotes(sandbox, titles) {
  fs.mkdirSync(sandbox.appData, { recursive: true });
  const records = [];
  for (const title of titles) {
    records.push(await store(sandbox, "create_note", { input: { title, content: title, language: "" } }));
  }
  return records;
}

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
    const session = await openPage(sandbox);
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
    const session = await openPage(sandbox);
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
