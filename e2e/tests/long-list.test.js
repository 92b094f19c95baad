import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { makeSandbox, startSession, waitFor } from "../lib/harness.js";
import { cliBinary, store, waitForEditor } from "../lib/page.js";

const run = promisify(execFile);
const NOTES = 2500;

/** Stores `count` short notes through one import, as a person bringing a notebook along would. */
async function importNotes(sandbox, count) {
  const folder = path.join(sandbox.root, "import");
  fs.mkdirSync(folder);
  const topics = ["budget forecast", "garden compost", "release checklist", "reading list", "travel plans"];
  for (let i = 0; i < count; i += 1) {
    const name = `note-${String(i).padStart(5, "0")}`;
    fs.writeFileSync(path.join(folder, `${name}.md`), `# Entry ${i}\n\n${topics[i % topics.length]} ${i}\n`);
  }
  fs.mkdirSync(sandbox.appData, { recursive: true });
  const database = path.join(sandbox.appData, "penwick.sqlite");
  await run(cliBinary(), ["--database", database, "import", folder], { maxBuffer: 1 << 24 });
}

/** What the whole list shows: its heading's count and the ids of the rows drawn. */
const readLongList = (driver) =>
  driver.executeScript(
    `const view = document.querySelector(".note-list-view");
     if (!view) return null;
     return {
       count: view.querySelector(".note-list-view-header .sidebar-count").textContent,
       rows: [...view.querySelectorAll(".note-list-view-rows > li")].length,
       ids: [...view.querySelectorAll(".note-list-view-rows [data-note-id]")].map((row) => row.dataset.noteId),
     };`,
  );

const activeTab = (driver) =>
  driver.executeScript(
    `const tab = document.querySelector('[role="tab"][aria-selected="true"]');
     return tab && { label: tab.textContent, preview: tab.classList.contains("tab-preview") };`,
  );

test("Show all opens every note of a collection, newest first, scrolls to the last one, previews it on a click and pins it on a double click", async () => {
  const sandbox = makeSandbox();
  await importNotes(sandbox, NOTES);
  assert.equal((await store(sandbox, "list_notes")).length, NOTES);
  // The largest collection, and its notes as the full list orders them.
  const [largest] = (await store(sandbox, "list_collections")).sort((a, b) => b.noteCount - a.noteCount);
  const every = (await store(sandbox, "list_notes")).filter((note) => note.primaryCollectionId === largest.id);
  assert.ok(every.length > 300, `${largest.id} holds ${every.length} notes`);
  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    await driver.findElement(By.css(`button[data-collection-id="${largest.id}"]`)).click();
    const showAll = await waitFor(() => driver.findElements(By.css(".sidebar-show-all")).then((found) => found[0]), {
      what: 'the "Show all" row',
    });
    assert.equal(await showAll.getText(), `Show all ${every.length} notes`);
    await showAll.click();

    const first = await waitFor(
      async () => {
        const list = await readLongList(driver);
        return list?.ids.length > 0 && list;
      },
      { what: "the first rows of the whole list" },
    );
    assert.equal(first.count, String(every.length));
    assert.deepEqual(
      first.ids,
      every.slice(0, first.ids.length).map((note) => note.id),
    );
    assert.ok(first.rows < 100, `only the rows in sight are drawn (${first.rows})`);

    // To the end, a jump at a time as a dragged scroll bar would.
    for (const share of [0.3, 0.6, 1]) {
      await driver.executeScript(
        `const scroller = document.querySelector(".note-list-view-scroller");
         scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * arguments[0];`,
        share,
      );
    }
    const last = every[every.length - 1];
    const end = await waitFor(
      async () => {
        const list = await readLongList(driver);
        return list?.ids.at(-1) === last.id && list;
      },
      { what: "the last note drawn at the end of the list" },
    );
    assert.deepEqual(
      end.ids,
      every.slice(every.length - end.ids.length).map((note) => note.id),
    );

    const row = await driver.findElement(By.css(`.note-list-view-rows [data-note-id="${last.id}"]`));
    await row.click();
    await waitFor(
      async () => {
        const tab = await activeTab(driver);
        return tab?.preview && tab.label.includes(last.title);
      },
      { what: "the last note in the preview tab" },
    );
    await driver.actions().doubleClick(row).perform();
    await waitFor(
      async () => {
        const tab = await activeTab(driver);
        return tab && !tab.preview && tab.label.includes(last.title);
      },
      { what: "the last note pinned" },
    );
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
