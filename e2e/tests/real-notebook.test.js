import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { makeSandbox, startSession, waitFor } from "../lib/harness.js";
import { cliBinary, waitForEditor } from "../lib/page.js";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
// Package READMEs, change logs and system docs beside notes a person typed.
const NOTEBOOK = path.join(here, "..", "..", "tests", "fixtures", "real-notebook", "notes");

// What is not prose: addresses (web and mail, link and image targets,
// reference definitions), markup (images, HTML tags and entities), fenced
// code in Markdown, and dates, times and version numbers.
const ADDRESSES = [
  /(?<=\])\([^)\s]*(?:\s+"[^"]*")?\)/g,
  /^\s{0,3}\[[^\]]+\]:\s*\S+.*$/gm,
  /\b(?:https?|ftp|file):\/\/[^\s<>()[\]"'`]+/gi,
  /\bwww\.[^\s<>()[\]"'`]+/gi,
  /[\w.+-]+@[\w-]+(?:\.[\w-]+)+/g,
];
const MARKUP = [
  /!\[[^\]\n]*\]/g,
  /<!--[\s\S]*?-->/g,
  /<\/?[A-Za-z][\w-]*(?:\s[^<>]*)?\/?>/g,
  /&(?:#\d+|#x[0-9a-f]+|[a-z]+);/gi,
];
// A fence closes with a run of its own character at least as long as the opening one.
const FENCE = /^ {0,3}((`)``+|(~)~~+)[^\n]*\n[\s\S]*?(?:^ {0,3}\1(?:\2|\3)*[ \t]*$|(?![\s\S]))/gm;
const DATES = [
  /\b\d{4}-\d{1,2}-\d{1,2}(?:[T ]\d{1,2}:\d{2}(?::\d{2})?Z?)?\b/g,
  /\b\d{1,2}[./]\d{1,2}[./]\d{2,4}\b/g,
  /\b\d{1,2}:\d{2}(?::\d{2})?\b/g,
  /\bv?\d+(?:\.\d+){1,3}(?:-[\w.]+)?\b/g,
  /\b(?:19|20)\d{2}\b/g,
];

/** A note's title and body as a person reads them, without addresses, markup, code blocks or dates. */
function prose(note) {
  let text = `${note.title}\n${note.content}`.normalize("NFC");
  const patterns = [...ADDRESSES, ...MARKUP, ...(note.language === "Markdown" ? [FENCE] : []), ...DATES];
  for (const pattern of patterns) text = text.replace(pattern, " ");
  return text;
}

/**
 * Whether `name` occurs in `text` (case ignored) as written: whole words, apart by blanks or hyphens.
 * Loosely: each word may begin a longer one and anything but letters and digits may part them.
 */
function occurs(name, text, { loosely = false } = {}) {
  const words = name
    .normalize("NFC")
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  if (words.length === 0) return false;
  const end = loosely ? "[\\p{L}\\p{N}_]*" : "(?![\\p{L}\\p{N}_])";
  const apart = loosely ? "[^\\p{L}\\p{N}]+" : "[\\s\\-_/]+";
  return new RegExp(`(?<![\\p{L}\\p{N}_])${words.join(end + apart)}${end}`, "iu").test(text);
}

/** Every live note with its body, through penwick-cli's batch mode (one process for all). */
async function readNotes(database) {
  const ask = (requests) =>
    new Promise((resolve, reject) => {
      const child = spawn(cliBinary(), ["--database", database, "--batch"], {
        stdio: ["pipe", "pipe", "inherit"],
      });
      let out = "";
      child.stdout.on("data", (chunk) => (out += chunk));
      child.on("error", reject);
      child.on("exit", (code) => {
        if (code !== 0) return reject(new Error(`penwick-cli --batch exited with ${code}`));
        const answers = out
          .trim()
          .split("\n")
          .map((line) => JSON.parse(line));
        const failed = answers.find((answer) => "error" in answer);
        if (failed) reject(new Error(failed.error));
        else resolve(answers.map((answer) => answer.ok));
      });
      child.stdin.end(requests.map((request) => JSON.stringify(request)).join("\n") + "\n");
    });
  const [summaries] = await ask([{ command: "list_notes", args: {} }]);
  return ask(summaries.map(({ id }) => ({ command: "get_note", args: { noteId: id } })));
}

test("the sidebar names the collections of a real notebook with words its notes use", async () => {
  const sandbox = makeSandbox();
  fs.mkdirSync(sandbox.appData, { recursive: true });
  const database = path.join(sandbox.appData, "penwick.sqlite");
  const { stdout } = await run(cliBinary(), ["--database", database, "import", NOTEBOOK]);
  const imported = Number(/^Imported (\d+) notes/.exec(stdout)?.[1]);
  assert.ok(imported >= 300, stdout);

  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    const shown = await waitFor(
      async () => {
        const rows = await driver.executeScript(
          `return [...document.querySelectorAll(".sidebar-collection [data-collection-id]")].map((row) => ({
             id: row.dataset.collectionId,
             name: row.querySelector(".sidebar-row-name").textContent,
           }));`,
        );
        return rows.some((row) => row.id !== "inbox") && rows;
      },
      { what: "the smart collections in the sidebar" },
    );
    const smart = shown.filter((row) => row.id !== "inbox");
    assert.ok(
      smart.length >= 3,
      `only ${smart.length} collections: ${smart.map((row) => row.name).join(", ")}`,
    );

    const notes = await readNotes(database);
    assert.equal(notes.length, imported);
    const faults = [];
    for (const { id, name } of smart) {
      const members = notes.filter((note) => note.primaryCollectionId === id);
      const written = members.filter((note) => occurs(name, prose(note))).length;
      // Notes where the name is found only in an address, markup, a code block or a date.
      const fragments = members.filter(
        (note) =>
          !occurs(name, prose(note), { loosely: true }) &&
          occurs(name, `${note.title}\n${note.content}`, { loosely: true }),
      ).length;
      if (written === 0) faults.push(`"${name}" is not written in any of its ${members.length} notes`);
      else if (fragments > written) {
        faults.push(
          `"${name}" comes from addresses, markup or dates in ${fragments} of its ${members.length} notes`,
        );
      }
    }
    assert.deepEqual(faults, [], `sidebar: ${smart.map((row) => row.name).join(", ")}`);
  } finally {
    await session.close();
    sandbox.cleanup();
  }
});
