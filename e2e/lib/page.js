// Helpers for driving the real page in the application window: its tab strip,
// title bar and editor, found by their accessible roles and names, and the
// note database read back through penwick-cli.
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import { appBinary, startSession, visibleWindows, waitFor } from "./harness.js";

const run = promisify(execFile);

export const EDITOR = '[role="textbox"][aria-label="Note body"]';
export const TITLE_INPUT = 'input[aria-label="Note title"]';
export const STATUS = '.title-bar [role="status"]';
export const TAB = '[role="tab"]';
export const ACTIVE_TAB = '[role="tab"][aria-selected="true"]';
// The "+" at the right end of the strip; the one after the last tab comes and goes with the free space.
export const NEW_NOTE_BUTTON = 'nav[aria-label="Open notes"] > button[aria-label="New note"]';
export const CLOSE_TAB = 'button[aria-label="Close tab"]';

/** The penwick-cli built beside the app (PENWICK_CLI overrides). */
export function cliBinary() {
  const binary = process.env.PENWICK_CLI || path.join(path.dirname(appBinary()), "..", "cli", "penwick-cli");
  if (!fs.existsSync(binary)) throw new Error(`penwick-cli not found at ${binary}; set PENWICK_CLI`);
  return binary;
}

/** Runs one store command on the sandbox's database and gives its JSON result. */
export async function store(sandbox, command, args = {}) {
  const database = path.join(sandbox.appData, "penwick.sqlite");
  const { stdout } = await run(cliBinary(), ["--database", database, command, JSON.stringify(args)]);
  return JSON.parse(stdout);
}

/** Waits until the workspace is shown and its editor holds the keyboard focus. */
/** Starts the app, waits for its editor and gives the session with the id of its one shown window. */
export async function openWindow(sandbox) {
  const session = await startSession(sandbox);
  await waitForEditor(session.driver);
  const [windowId] = await waitFor(async () => {
    const ids = await visibleWindows(session.pid());
    return ids.length === 1 && ids;
  });
  return { ...session, windowId };
}

export async function waitForEditor(driver) {
  await waitFor(
    () =>
      driver.executeScript(
        "return performance.getEntriesByName('penwick:editor-ready').length > 0 && document.activeElement?.matches(arguments[0])",
        EDITOR,
      ),
    { timeout: 20000, what: "the editor to take the focus" },
  );
}

/**
 * What the user sees, read in one go: the tabs as one line with the active one in
 * brackets ("[Untitled] | Weekly sync"), the title input, the status line, the
 * editor's text (without its placeholder) and whether the editor has the focus.
 */
export function readWorkspace(driver) {
  return driver.executeScript(
    `const [editorSelector, titleSelector, statusSelector, tabSelector] = arguments;
     const tabs = [...document.querySelectorAll(tabSelector)].map((tab) => {
       const label = tab.querySelector(".tab-label").textContent;
       return tab.getAttribute("aria-selected") === "true" ? "[" + label + "]" : label;
     });
     const editor = document.querySelector(editorSelector);
     const lines = editor
       ? [...editor.querySelectorAll(".cm-line")].map((line) => {
           const copy = line.cloneNode(true);
           copy.querySelectorAll(".cm-placeholder").forEach((node) => node.remove());
           return copy.textContent;
         })
       : [];
     return {
       tabs: tabs.join(" | "),
       title: document.querySelector(titleSelector)?.value ?? null,
       status: document.querySelector(statusSelector)?.textContent ?? null,
       body: lines.join("\\n"),
       editorFocused: !!editor && document.activeElement === editor,
     };`,
    EDITOR,
    TITLE_INPUT,
    STATUS,
    TAB,
  );
}

/** Waits until the workspace, as readWorkspace gives it, matches every given field. */
export async function waitForWorkspace(driver, expected, what = JSON.stringify(expected)) {
  let last;
  try {
    return await waitFor(
      async () => {
        last = await readWorkspace(driver);
        return (
          Object.entries(expected).every(([key, value]) =>
            value instanceof RegExp ? value.test(last[key]) : last[key] === value,
          ) && last
        );
      },
      { what },
    );
  } catch (error) {
    error.message += `; last seen ${JSON.stringify(last)}`;
    throw error;
  }
}

/** Types into whatever holds the keyboard focus, as a user would. */
export async function typeKeys(driver, ...keys) {
  await driver
    .actions()
    .sendKeys(...keys)
    .perform();
}

/**
 * "Saved " or "Ready - " followed by a store timestamp the way the page writes it:
 * the user's locale, short month, day, hour and two-digit minutes.
 */
export function statusWithTime(driver, prefix, timestamp) {
  return driver.executeScript(
    `return arguments[0] + new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" })
       .format(new Date(Date.parse(arguments[1])));`,
    prefix,
    timestamp,
  );
}

/** Presses `key` while Control is held down (selenium's chords do not hold it in key actions). */
export async function pressWithControl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

/** Presses Ctrl+Shift+`key`. */
export async function pressWithControlShift(driver, key) {
  await driver
    .actions()
    .keyDown(Key.CONTROL)
    .keyDown(Key.SHIFT)
    .sendKeys(key)
    .keyUp(Key.SHIFT)
    .keyUp(Key.CONTROL)
    .perform();
}

/** The tab whose label, without the unsaved mark, is `label`. */
export async function tabNamed(driver, label) {
  const tab = await driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].find(
       (tab) => tab.querySelector(".tab-label").textContent.replace(/ \\*$/, "") === arguments[1]) ?? null;`,
    TAB,
    label,
  );
  if (!tab) throw new Error(`no tab labelled "${label}"`);
  return tab;
}
