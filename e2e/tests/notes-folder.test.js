import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { By, Key } from "selenium-webdriver";
import { makeSandbox, startSession, waitFor } from "../lib/harness.js";
import { typeKeys, waitForEditor, waitForWorkspace } from "../lib/page.js";

const run = promisify(execFile);

/** The titles in the sidebar's note list, sorted. */
const sidebarNotes = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(".sidebar-notes .sidebar-row-name")].map((name) => name.textContent).sort();`,
  );

const readIfThere = (file) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
};

test("Notes folder… keeps the notes as files in the chosen folder, both ways", async () => {
  const sandbox = makeSandbox();
  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    await typeKeys(driver, "# Weekly sync", Key.ENTER, "agenda: budget review");
    await waitForWorkspace(driver, { status: /^Saved / });
    const folder = path.join(sandbox.home, "Notes");
    fs.mkdirSync(folder);

    await driver
      .findElement(By.css('.sidebar-footer button[aria-haspopup="menu"]'))
      .click();
    const row = await driver.findElement(By.css(".notes-folder-row button"));
    assert.equal(
      await row.findElement(By.css(".settings-title")).getText(),
      "Notes folder…",
    );
    await row.click();
    const [chooser] = await waitFor(
      async () => {
        try {
          const { stdout } = await run("xdotool", [
            "search",
            "--onlyvisible",
            "--name",
            "^Notes folder$",
          ]);
          return stdout.trim().split("\n");
        } catch {
          return null;
        }
      },
      { what: "the folder chooser" },
    );
    await run("xdotool", ["windowfocus", "--sync", chooser]);
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
    await run("xdotool", ["type", "--delay", "20", `${folder}/`]);
    await run("xdotool", ["key", "Return"]);

    // The note is written out, and the choice is remembered beside the database.
    const file = path.join(folder, "Weekly sync.txt");
    await waitFor(
      () =>
        readIfThere(file).endsWith("---\n# Weekly sync\nagenda: budget review"),
      {
        what: "the note's file in the notes folder",
      },
    );
    assert.equal(
      fs.readFileSync(path.join(sandbox.appData, "notes-folder"), "utf8"),
      `${folder}\n`,
    );

    // A file made in the folder becomes a note the sidebar lists, and gets its id.
    fs.writeFileSync(
      path.join(folder, "Pancakes.md"),
      "# Pancakes\nflour, milk, eggs\n",
    );
    await waitFor(
      async () =>
        (await sidebarNotes(driver)).join(" | ") === "Pancakes | Weekly sync",
      {
        what: "the sidebar to list the note of the new file",
      },
    );
    await waitFor(
      () =>
        /\nid: [0-9a-f-]{36}\n/.test(
          readIfThere(path.join(folder, "Pancakes.md")),
        ),
      {
        what: "the new file to get its note's id",
      },
    );
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
