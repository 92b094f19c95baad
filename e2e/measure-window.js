// Measures the window's reactions on a notebook (not a test):
//
//   PENWICK_BIN=... xvfb-run -a dbus-run-session -- node measure-window.js NOTEBOOK.sqlite [runs]
//
// Each run starts the app on a copy of the notebook and measures, in the page's own clock:
//   - autosave: from the autosave timer firing (800 ms after the last key) to "Saved" shown;
//   - move: from the click on a collection in the title bar's "Move to collection" list to the
//     sidebar drawn with the note gone from (or back in) the list shown;
//   - typing: from each keydown to the end of the next frame's work, in a 2,000-line note, typed in
//     bursts that each start as the autosave of the burst before fires;
//   - scroll: the work of each frame while the whole list of the largest collection scrolls by
//     200 px a frame, beside the same page idle (the floor).
// Run it on a small and a large notebook in the same session to compare the two.
import fs from "node:fs";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { makeSandbox, sleep, startSession, waitFor } from "./lib/harness.js";
import { EDITOR, pressWithControl, store, typeKeys, waitForEditor } from "./lib/page.js";

const notebook = process.argv[2];
const runs = Number(process.argv[3] ?? 3);
if (!notebook || !fs.existsSync(notebook)) {
  console.error("usage: node measure-window.js NOTEBOOK.sqlite [runs]");
  process.exit(2);
}
const AUTOSAVE_DELAY_MS = 800;

const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
};
const median = (values) => percentile(values, 0.5);
const fixed = (value) => value.toFixed(1);

// Timestamps in the page: the last key pressed, "Saved" shown, the last click, and the first frame
// after the sidebar changed following that click.
const INSTALL_PROBES = `
  const probes = (window.__probes = { key: null, saved: null, click: null, drawn: null });
  document.addEventListener("keydown", () => { probes.key = performance.now(); probes.saved = null; }, true);
  document.addEventListener("click", () => { probes.click = performance.now(); probes.drawn = null; }, true);
  const status = document.querySelector('.title-bar [role="status"]');
  new MutationObserver(() => {
    if (probes.saved === null && status.textContent.startsWith("Saved")) probes.saved = performance.now();
  }).observe(status, { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => {
    if (probes.click === null || probes.drawn !== null) return;
    probes.drawn = -1;
    requestAnimationFrame(() => { probes.drawn = performance.now(); });
  }).observe(document.querySelector("aside.sidebar"), { childList: true, characterData: true, subtree: true });`;

const probes = (driver) => driver.executeScript("return window.__probes");

const startFrames = (driver, ms, perFrame = "") =>
  driver.executeScript(
    `const perFrame = new Function(arguments[1]);
     const frames = [];
     window.__frames = frames;
     const end = performance.now() + arguments[0];
     const channel = new MessageChannel();
     let open = null;
     channel.port1.onmessage = () => { if (open) { open.work = performance.now() - open.start; open = null; } };
     const tick = (timestamp) => {
       const start = performance.now();
       perFrame();
       open = { timestamp, start, work: null };
       frames.push(open);
       channel.port2.postMessage(0);
       if (start < end) requestAnimationFrame(tick); else frames.done = true;
     };
     requestAnimationFrame(tick);`,
    ms,
    perFrame,
  );

async function collectFrames(driver) {
  await waitFor(() => driver.executeScript("return window.__frames.done === true"), { what: "the recording" });
  return driver.executeScript("return window.__frames.filter((frame) => frame.work !== null).map((f) => f.work)");
}

async function titleMenuChoose(driver, label, role) {
  if ((await driver.findElements(By.css('[role="menu"]'))).length === 0) {
    await driver.findElement(By.css('.title-bar-menu button[aria-label="Note actions"]')).click();
  }
  const entry = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[role="menu"] [role="' + arguments[1] + '"]')].find(
           (entry) => entry.querySelector(".menu-item-label").textContent === arguments[0]) ?? null;`,
        label,
        role,
      ),
    { what: `the menu item ${label}` },
  );
  await entry.click();
}

const results = { autosave: [], move: [], typing: [], scroll: [], idle: [] };

// Each keydown's time to the end of the work of the frame after it.
const INSTALL_KEY_LATENCY = `
  const latencies = (window.__keyLatencies = []);
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => { const start = waiting.shift(); if (start !== undefined) latencies.push(performance.now() - start); };
  document.addEventListener("keydown", () => {
    const start = performance.now();
    requestAnimationFrame(() => { waiting.push(start); channel.port2.postMessage(0); });
  }, true);`;
const LONG_NOTE = Array.from({ length: 2000 }, (_, i) => `Line ${i + 1} of the zebraquartz log: measured, noted, filed.`).join("\n");

for (let run = 0; run < runs; run++) {
  const sandbox = makeSandbox();
  fs.mkdirSync(sandbox.appData, { recursive: true });
  fs.copyFileSync(notebook, path.join(sandbox.appData, "penwick.sqlite"));
  const collections = (await store(sandbox, "list_collections")).sort((a, b) => b.noteCount - a.noteCount);
  const [largest] = collections;
  const [other] = collections.filter((collection) => collection.id !== "inbox");
  await store(sandbox, "create_note", { input: { title: "Long log", content: LONG_NOTE, language: "Markdown" } });
  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    await driver.manage().window().setRect({ width: 1440, height: 900 });
    await driver.executeScript(INSTALL_PROBES);

    // Autosave: the first key stores the draft as a note; each later key saves it again.
    await driver.findElement(By.css(EDITOR)).click();
    for (let i = 0; i < 6; i++) {
      await typeKeys(driver, "x");
      await waitFor(async () => (await probes(driver)).saved !== null, { timeout: 60000, what: '"Saved"' });
      const { key, saved } = await probes(driver);
      if (i > 0) results.autosave.push(saved - (key + AUTOSAVE_DELAY_MS));
      await sleep(300);
    }

    // Move the note (newest in General, the selected collection) away and back.
    for (let i = 0; i < 6; i++) {
      await titleMenuChoose(driver, "Move to collection", "menuitem");
      await titleMenuChoose(driver, i % 2 === 0 ? other.name : "General", "menuitemradio");
      await waitFor(async () => (await probes(driver)).drawn > 0, { timeout: 60000, what: "the sidebar drawn" });
      const { click, drawn } = await probes(driver);
      results.move.push(drawn - click);
      await sleep(500);
    }

    // Typing at the end of a 2,000-line note, a burst of keys each time an autosave fires.
    await pressWithControl(driver, "k");
    await typeKeys(driver, "zebraquartz");
    await waitFor(() => driver.executeScript("return !!document.querySelector('[role=\"dialog\"] mark')"), {
      timeout: 60000,
      what: "the long note found",
    });
    await typeKeys(driver, Key.ENTER);
    await waitFor(() => driver.executeScript("return !document.querySelector('[role=\"dialog\"]')"));
    await driver.findElement(By.css(EDITOR)).click();
    await pressWithControl(driver, Key.END);
    await driver.executeScript(INSTALL_KEY_LATENCY);
    for (let burst = 0; burst < 6; burst++) {
      for (let key = 0; key < 10; key++) await typeKeys(driver, "y");
      await sleep(AUTOSAVE_DELAY_MS + 20);
    }
    await sleep(500);
    results.typing.push(...(await driver.executeScript("return window.__keyLatencies")));

    // The whole list of the largest collection, scrolled 200 px a frame.
    await driver.executeScript(
      "arguments[0].scrollIntoView(); arguments[0].click();",
      await driver.findElement(By.css(`button[data-collection-id="${largest.id}"]`)),
    );
    const showAll = await waitFor(() => driver.findElements(By.css(".sidebar-show-all")).then((found) => found[0]));
    await driver.executeScript("arguments[0].scrollIntoView(); arguments[0].click();", showAll);
    await waitFor(() => driver.executeScript("return !!document.querySelector('.note-list-view-rows [data-note-id]')"));
    await sleep(500);
    await startFrames(driver, 1500);
    results.idle.push(...(await collectFrames(driver)));
    await startFrames(driver, 3000, `document.querySelector(".note-list-view-scroller").scrollTop += 200;`);
    results.scroll.push(...(await collectFrames(driver)));
  } finally {
    await session.close();
    sandbox.cleanup();
  }
}

const line = (name, values) =>
  console.log(
    `${name.padEnd(34)} median ${fixed(median(values))} ms  p95 ${fixed(percentile(values, 0.95))} ms  (${values.length})`,
  );
line("autosave: timer to \"Saved\"", results.autosave);
line("move: click to sidebar drawn", results.move);
line("typing: keydown to frame done", results.typing);
line("long list: frame work, idle floor", results.idle);
line("long list: frame work, scrolling", results.scroll);
console.log(`long list: frames over 16 ms of work: ${results.scroll.filter((work) => work > 16).length}`);
