import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { By, Key } from "selenium-webdriver";
import { dropFiles } from "../lib/drag.js";
import { makeSandbox, startSession, visibleWindows, waitFor } from "../lib/harness.js";
import {
  STATUS,
  cliBinary,
  pressWithControl,
  readWorkspace,
  typeKeys,
  waitForEditor,
  waitForWorkspace,
} from "../lib/page.js";

const run = promisify(execFile);
const SEARCH_DIALOG = '[role="dialog"][aria-label="Search Notes"]';

/** The titles in the sidebar's note list, sorted. */
const sidebarNotes = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(".sidebar-notes .sidebar-row-name")].map((name) => name.textContent).sort();`,
  );

const statusText = (driver) =>
  driver.executeScript(`return document.querySelector(arguments[0]).textContent;`, STATUS);

/** The titles of the search panel's cards for `query`. */
async function search(driver, query) {
  await pressWithControl(driver, "k");
  await waitFor(
    () =>
      driver.executeScript(
        `return document.activeElement === document.querySelector(arguments[0] + " input");`,
        SEARCH_DIALOG,
      ),
    { what: "the focused search input" },
  );
  await typeKeys(driver, query);
  const titles = await waitFor(
    async () => {
      const found = await driver.executeScript(
        `const dialog = document.querySelector(arguments[0]);
         if (!dialog || dialog.querySelector("input").value !== arguments[1]) return null;
         const cards = [...dialog.querySelectorAll('[role="option"] .search-card-title')];
         return cards.length > 0 ? cards.map((title) => title.textContent) : null;`,
        SEARCH_DIALOG,
        query,
      );
      return found;
    },
    { what: `results for ${query}` },
  );
  await typeKeys(driver, Key.ESCAPE);
  await waitFor(
    async () =>
      !(await driver.executeScript(`return !!document.querySelector(arguments[0]);`, SEARCH_DIALOG)),
    {
      what: "the search panel to close",
    },
  );
  return titles;
}

test("two files dropped onto the window become notes that the sidebar lists and search finds", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    const folder = path.join(sandbox.root, "from the file manager");
    fs.mkdirSync(folder);
    const files = [path.join(folder, "Garden plan.md"), path.join(folder, "packing list.txt")];
    fs.writeFileSync(files[0], "# Garden plan\nTomatoes and zucchini beds by the fence\n");
    fs.writeFileSync(files[1], "passport, charger, umbrella\n");

    const [windowId] = await waitFor(
      async () => {
        const windows = await visibleWindows(session.pid());
        return windows.length > 0 && windows;
      },
      { what: "the window" },
    );
    await dropFiles(windowId, files);

    await waitFor(async () => (await statusText(driver)) === "Imported 2 notes", {
      what: "the title bar to report the import",
    });
    await waitFor(async () => (await sidebarNotes(driver)).join(" | ") === "Garden plan | packing list", {
      what: "the sidebar to list the two notes",
    });
    // The drop went to the import, not into the note being written.
    assert.equal((await readWorkspace(driver)).body, "");
    assert.deepEqual(await search(driver, "zucchini"), ["Garden plan"]);
    assert.deepEqual(await search(driver, "umbrella"), ["packing list"]);

    // Another program imports while the window is open: the next refresh of the lists shows it.
    const more = path.join(sandbox.root, "Pancakes.md");
    fs.writeFileSync(more, "# Pancakes\nflour, milk, eggs\n");
    const database = path.join(sandbox.appData, "penwick.sqlite");
    const { stdout } = await run(cliBinary(), ["--database", database, "import", more]);
    assert.equal(stdout, "Imported 1 note.\n");
    await driver.findElement(By.css('[role="textbox"][aria-label="Note body"]')).click();
    await typeKeys(driver, "A new note to save");
    await waitForWorkspace(driver, { status: /^Saved / });
    await waitFor(
      async () =>
        (await sidebarNotes(driver)).join(" | ") ===
        "A new note to save | Garden plan | Pancakes | packing list",
      { what: "the sidebar to list the imported note after the save" },
    );
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});

test("Export notes… in the settings menu writes every note into the folder chosen in the system's folder chooser", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    await typeKeys(driver, "# Weekly sync", Key.ENTER, "agenda: budget review");
    await waitForWorkspace(driver, { status: /^Saved / });
    const target = path.join(sandbox.home, "Exported notes");
    fs.mkdirSync(target);

    const settingsButton = By.css('.sidebar-footer button[aria-haspopup="menu"]');
    await driver.findElement(settingsButton).click();
    const row = await driver.findElement(By.css(".export-row button"));
    assert.equal(await row.findElement(By.css(".settings-title")).getText(), "Export notes…");
    await row.click();

    const [chooser] = await waitFor(
      async () => {
        try {
          const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^Export notes$"]);
          return stdout.trim().split("\n");
        } catch {
          return null;
        }
      },
      { what: "the folder chooser" },
    );
    await run("xdotool", ["windowfocus", "--sync", chooser]);
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
    await run("xdotool", ["type", "--delay", "20", `${target}/`]);
    await run("xdotool", ["key", "Return"]);

    const expected = `Exported 1 note to ${target}`;
    await waitFor(async () => (await statusText(driver)) === expected, {
      what: "the title bar to report the export",
    });
    assert.equal(
      await driver.findElement(By.css(".export-row .settings-explanation")).getAttribute("textContent"),
      expected,
    );
    const written = fs.readdirSync(target, { recursive: true }).sort();
    assert.deepEqual(written, ["General", path.join("General", "Weekly sync.txt")]);
    const file = fs.readFileSync(path.join(target, "General", "Weekly sync.txt"), "utf8");
    assert.match(file, /^---\ntitle: Weekly sync\n/);
    assert.ok(file.endsWith("---\n# Weekly sync\nagenda: budget review"), file);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
