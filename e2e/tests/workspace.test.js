import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key, Origin } from "selenium-webdriver";
import {
  holdKeys,
  makeSandbox,
  pressKeys,
  recordEvents,
  recordedEvents,
  sleep,
  trayMenu,
  waitFor,
} from "../lib/harness.js";
import { writeSampleNotebook } from "../lib/notebook.js";
import { EDITOR, readWorkspace, store, typeKeys, waitForWorkspace, openWindow } from "../lib/page.js";

const SIDEBAR_BOUNDARY = '[role="separator"][aria-label="Resize sidebar"]';
const METADATA_BOUNDARY = '[role="separator"][aria-label="Resize metadata panel"]';
const THEME_PICKER = '[role="dialog"][aria-label="Choose a theme"]';

/** The drawn side columns ("286 | 0"), whether the metadata panel shows, and the stored widths. */
const readColumns = (driver) =>
  driver.executeScript(`
    const width = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().width);
    return {
      columns: width(".workspace-sidebar") + " | " + width(".workspace-metadata"),
      panelShown: getComputedStyle(document.querySelector(".workspace-metadata")).visibility === "visible",
      stored: localStorage.getItem("penwick:sidebar-width") + " | " + localStorage.getItem("penwick:metadata-width"),
    };`);

async function waitForColumns(driver, expected) {
  let last;
  try {
    await waitFor(async () => {
      last = await readColumns(driver);
      return Object.entries(expected).every(([key, value]) => last[key] === value);
    });
  } catch (error) {
    error.message += `; last seen ${JSON.stringify(last)}`;
    throw error;
  }
}

/** Drags the boundary by `dx` pixels in small steps, as a hand would. */
async function dragBoundary(driver, selector, dx) {
  const boundary = await driver.findElement(By.css(selector));
  await driver
    .actions()
    .move({ origin: boundary })
    .press()
    .move({ origin: Origin.POINTER, x: Math.round(dx / 2), y: 0, duration: 150 })
    .move({ origin: Origin.POINTER, x: dx - Math.round(dx / 2), y: 4, duration: 150 })
    .release()
    .perform();
}

const editorFont = (driver) =>
  driver.executeScript(
    `return getComputedStyle(document.querySelector(".cm-scroller")).fontSize + " stored " + localStorage.getItem("penwick:editor-font-size")`,
  );
const pageZoom = (driver) =>
  driver.executeScript(
    `return document.documentElement.style.zoom + " stored " + localStorage.getItem("penwick:app-zoom")`,
  );

test("the columns: Ctrl+B and Ctrl+Shift+B toggle them, dragged widths last across a restart, held size keys and the new-note guard", async () => {
  const sandbox = makeSandbox();
  try {
    let session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
      await waitForColumns(driver, { columns: "286 | 0", panelShown: false, stored: "null | null" });

      await pressKeys(windowId, "ctrl+shift+b");
      await waitForColumns(driver, { columns: "286 | 320", panelShown: true });
      assert.match(await driver.findElement(By.css(".metadata-panel")).getText(), /Draft details/);
      await pressKeys(windowId, "ctrl+b");
      await waitForColumns(driver, { columns: "72 | 320" });
      await pressKeys(windowId, "ctrl+b");
      await waitForColumns(driver, { columns: "286 | 320" });

      // Dragged boundaries; the pointer moves in small steps, as a hand would.
      await dragBoundary(driver, SIDEBAR_BOUNDARY, 60);
      await waitForColumns(driver, { columns: "346 | 320", stored: "346 | null" });
      await dragBoundary(driver, METADATA_BOUNDARY, -40);
      await waitForColumns(driver, { columns: "346 | 360", stored: "346 | 360" });
      assert.equal(
        await driver.executeScript("return document.body.className"),
        "",
        "cursor and selection restored",
      );

      // The key reaches the page and the hidden menu's accelerator, which sends penwick://new-note:
      // one draft between them.
      await recordEvents(driver);
      await pressKeys(windowId, "ctrl+t");
      await waitForWorkspace(driver, { tabs: "Untitled | [Untitled]", editorFocused: true });
      await waitFor(async () => (await recordedEvents(driver)).includes("penwick://new-note"), {
        what: "the accelerator's penwick://new-note",
      });
      await sleep(400);
      assert.equal((await readWorkspace(driver)).tabs, "Untitled | [Untitled]", "one press, one draft");

      // Held in the editor, Ctrl+= changes the font size once; held elsewhere the zoom repeats.
      await holdKeys(windowId, "ctrl+equal", 1200);
      assert.equal(await editorFont(driver), "17px stored 17");
      await driver.findElement(By.css(".metadata-header .eyebrow")).click(); // the focus leaves the editor
      await holdKeys(windowId, "ctrl+equal", 1500);
      await waitFor(async () => (await pageZoom(driver)) === "1.5 stored 1.5", {
        what: "the zoom to reach 1.5",
      });
      // Zoomed lengths are drawn 1.5 times larger: the workspace still spans the whole window.
      assert.deepEqual(
        await driver.executeScript(`const r = document.querySelector(".workspace").getBoundingClientRect();
          return [Math.round(r.width * 1.5), Math.round(r.height * 1.5), innerWidth, innerHeight];`),
        await driver.executeScript("return [innerWidth, innerHeight, innerWidth, innerHeight]"),
      );
      await pressKeys(windowId, "ctrl+0");
      await waitFor(async () => (await pageZoom(driver)) === "1 stored 1", { what: "the zoom to reset" });
    } finally {
      await session.close();
    }

    session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      // Every start shows the sidebar expanded and the panel collapsed, at the stored widths.
      await waitForColumns(driver, { columns: "346 | 0", panelShown: false });
      await pressKeys(windowId, "ctrl+shift+b");
      await waitForColumns(driver, { columns: "346 | 360", panelShown: true });
      assert.equal(await editorFont(driver), "17px stored 17");
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});

/** Each section of the metadata panel as its heading, badges or chips, and texts. */
const readMetadata = (driver) =>
  driver.executeScript(`
    const panel = document.querySelector(".metadata-panel");
    return {
      heading: panel.querySelector("h2")?.textContent ?? null,
      sections: Object.fromEntries([...panel.querySelectorAll(".metadata-section")].map((section) => [
        section.querySelector("h3").textContent,
        [...section.querySelectorAll(".meta-badge, .meta-chip, .metadata-text")].map((node) => node.innerText.replace(/\\s+/g, " ").trim()),
      ])),
    };`);

const percent = (value) => (value === null || value === undefined ? "N/A" : `${Math.round(value * 100)}%`);
const currentTheme = (driver) =>
  driver.executeScript(
    "return document.documentElement.dataset.theme + (document.documentElement.hasAttribute('data-theme-transition') ? ' (changing)' : '')",
  );

test("the metadata panel shows what the store returns for a note; a kept theme lasts across a restart, a preview never outlives the picker", async () => {
  const sandbox = makeSandbox();
  try {
    const [, forecast] = await writeSampleNotebook(sandbox);
    let session = await openWindow(sandbox);
    try {
      const { driver, windowId } = session;
      await pressKeys(windowId, "ctrl+shift+b");
      await waitFor(async () => (await readMetadata(driver)).heading === "Draft details");

      await pressKeys(windowId, "ctrl+k");
      await typeKeys(driver, "forecast");
      // The answer to the whole word (every mark is the word), the note with it in its title first.
      await waitFor(
        () =>
          driver.executeScript(
            `const cards = [...document.querySelectorAll('[role="dialog"] [role="option"]')];
             const marks = [...document.querySelectorAll('[role="dialog"] mark')].map((mark) => mark.textContent.toLowerCase());
             return cards.length > 0 && marks.length > 0 && marks.every((mark) => mark === "forecast") &&
               cards[0].getAttribute("aria-selected") === "true" && cards[0].textContent.includes(arguments[0]);`,
            forecast.title,
          ),
        { what: "the search results for the word" },
      );
      await typeKeys(driver, Key.ENTER);
      await waitForWorkspace(driver, { title: forecast.title });

      const [note] = await Promise.all([
        store(sandbox, "get_note", { noteId: forecast.id }),
        waitFor(async () => (await readMetadata(driver)).heading === "Classification details"),
      ]);
      const primary = note.collectionLinks.find((link) => link.isPrimary) ?? note.collectionLinks[0];
      assert.ok(
        primary && primary.reasonText,
        `the sample note is filed with a reason: ${JSON.stringify(note)}`,
      );
      const shown = (await readMetadata(driver)).sections;
      assert.deepEqual(shown["Primary Collection"], [
        primary.collectionName,
        percent(primary.confidence),
        primary.reasonText,
      ]);
      assert.deepEqual(shown["Tags"], [
        ...note.tags.map((tag) => `${tag.name} ${percent(tag.confidence)}`),
        ...(note.tags[0]?.reasonText ? [note.tags[0].reasonText] : []),
      ]);
      assert.deepEqual(shown["Title Signal"], [
        "Auto-title from first heading",
        percent(note.autoTitleConfidence),
        "Uses the first markdown heading when the note still has an untitled placeholder.",
      ]);

      // Hovering previews a theme; leaving the list and Escape bring the kept one back.
      const openPicker = async () => {
        await driver.findElement(By.css('.sidebar-footer button[aria-haspopup="menu"]')).click();
        await driver.findElement(By.xpath("//button[@role='menuitem'][.//span[text()='Theme']]")).click();
        await driver.findElement(By.css(THEME_PICKER));
      };
      const entry = (key) => driver.findElement(By.css(`${THEME_PICKER} [data-theme-key="${key}"]`));
      await openPicker();
      assert.equal(await currentTheme(driver), "off-white");
      await driver
        .actions()
        .move({ origin: await entry("black") })
        .perform();
      assert.match(await currentTheme(driver), /^black\b/);
      await driver
        .actions()
        .move({ origin: await driver.findElement(By.css(`${THEME_PICKER} h2`)) })
        .perform();
      assert.match(await currentTheme(driver), /^off-white\b/);
      await driver
        .actions()
        .move({ origin: await entry("grey") })
        .perform();
      await typeKeys(driver, Key.ESCAPE);
      await waitFor(async () => (await driver.findElements(By.css(THEME_PICKER))).length === 0);
      assert.match(await currentTheme(driver), /^off-white\b/);
      await waitFor(async () => (await currentTheme(driver)) === "off-white", {
        what: "the transition to end",
      });

      await openPicker();
      await (await entry("forest")).click();
      await waitFor(async () => (await driver.findElements(By.css(THEME_PICKER))).length === 0);
      assert.match(await currentTheme(driver), /^forest\b/);
      assert.equal(await driver.executeScript("return localStorage.getItem('penwick:theme')"), "forest");
    } finally {
      await session.close();
    }

    session = await openWindow(sandbox);
    try {
      // Applied before the first draw, without a transition.
      assert.equal(await currentTheme(session.driver), "forest");
      assert.equal(
        await session.driver.executeScript(
          "return getComputedStyle(document.querySelector(arguments[0]).closest('.editor-area')).backgroundColor",
          EDITOR,
        ),
        "rgb(32, 37, 34)",
      );
    } finally {
      await session.close();
    }
  } finally {
    sandbox.cleanup();
  }
});
