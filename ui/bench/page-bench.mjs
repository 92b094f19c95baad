// Drives the real application window (under WebDriver) on a generated notebook of 10,000 notes
// and prints, as medians beside a floor measured in the same run:
// - search: from the firing of the search pause to the results laid out in the panel, beside the
//   search_notes call alone through the shell's bridge (reply parsed), the two taken in turns;
// - a save: from the refreshed 10,000-note list parsed to the page laid out again (sidebar, tab
//   strip, title bar), beside the parsing itself.
// Needs an X display and a session bus (scripts/bench.sh runs it under xvfb-run and
// dbus-run-session), WebKitWebDriver, the built app and make_notebook.
// Usage: node bench/page-bench.mjs  (PENWICK_BIN and MAKE_NOTEBOOK override the build paths)

import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const here = new URL(".", import.meta.url).pathname;
const root = resolve(here, "../..");
const app = resolve(process.env.PENWICK_BIN ?? join(root, "build/src/app/penwick"));
const makeNotebook = resolve(process.env.MAKE_NOTEBOOK ?? join(root, "build/bench/make_notebook"));
const NOTES = 10000;
const RUNS = 15;
const QUERIES = [
  "budget planning",
  "lisbon",
  "sourdough",
  "kubernetes",
  "marathon",
  "orçamento",
  "security audit",
  "podcast",
  "yoga",
  "piano",
];

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
    server.on("error", fail);
  });
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9), max: sorted[sorted.length - 1] };
}

const line = (label, values) => {
  const { median, p90, max } = stats(values);
  return `${label.padEnd(44)} median ${median.toFixed(1).padStart(6)} ms  p90 ${p90.toFixed(1).padStart(6)} ms  max ${max.toFixed(1).padStart(6)} ms`;
};

const sandbox = mkdtempSync(join(tmpdir(), "quillnest-page-bench-"));
const folders = Object.fromEntries(
  ["home", "data", "config", "cache", "runtime"].map((name) => [name, join(sandbox, name)]),
);
for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true, mode: 0o700 });
const env = {
  ...process.env,
  HOME: folders.home,
  XDG_DATA_HOME: folders.data,
  XDG_CONFIG_HOME: folders.config,
  XDG_CACHE_HOME: folders.cache,
  XDG_RUNTIME_DIR: folders.runtime,
};

console.log(`page bench: generating ${NOTES.toLocaleString("en")} notes...`);
execFileSync(makeNotebook, [join(folders.data, "com.penwick.desktop", "penwick.sqlite"), String(NOTES)]);

const driverPort = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], { env, stdio: "ignore" });

async function wd(method, path, body) {
  const response = await fetch(`http://127.0.0.1:${driverPort}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (json.value?.error) throw new Error(`${json.value.error}: ${json.value.message}`);
  return json.value;
}

let session;
try {
  for (let attempt = 0; ; attempt++) {
    try {
      session = `/session/${
        (
          await wd("POST", "/session", {
            capabilities: {
              alwaysMatch: {
                browserName: "Quillnest",
                "webkitgtk:browserOptions": { binary: app, args: ["--automation"] },
              },
            },
          })
        ).sessionId
      }`;
      break;
    } catch (error) {
      if (attempt > 80) throw error;
      await sleep(250);
    }
  }
  const run = (script, ...args) => wd("POST", `${session}/execute/sync`, { script, args });
  const runAsync = (script, ...args) => wd("POST", `${session}/execute/async`, { script, args });
  await wd("POST", `${session}/timeouts`, { script: 600000 });

  for (
    let attempt = 0;
    !(await run("return !!document.querySelector('.sidebar-note')").catch(() => false));
    attempt++
  ) {
    if (attempt > 600) throw new Error("the workspace did not appear");
    await sleep(100);
  }

  // Search: each run sends the query once through the bridge alone (the floor), then types it
  // into the panel and times it the whole way through; the two alternate so that both meet the
  // same load.
  const search = await runAsync(
    `const [queries, runs, done] = arguments;
     // Notes when the search pause (the only 120 ms timer of the page) fires.
     const originalSetTimeout = window.setTimeout;
     let fired = null;
     window.setTimeout = function (callback, delay, ...rest) {
       if (delay === 120 && typeof callback === "function") {
         const inner = callback;
         callback = (...args) => { fired = performance.now(); return inner(...args); };
       }
       return originalSetTimeout.call(this, callback, delay, ...rest);
     };
     // Notes when the search answer has been parsed: the page's own work starts there.
     const originalParse = JSON.parse;
     let parsed = null;
     JSON.parse = function (text, reviver) {
       const value = originalParse(text, reviver);
       if (typeof text === "string" && text.includes('"titleHighlighted"')) parsed = performance.now();
       return value;
     };
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     const pause = (ms) => new Promise((resolve) => originalSetTimeout(resolve, ms));
     (async () => {
       [...document.querySelectorAll(".sidebar-entry")].find((entry) => entry.textContent.includes("Search notes")).click();
       await pause(200);
       const dialog = document.querySelector('[role="dialog"][aria-label="Search Notes"]');
       const input = dialog.querySelector("input");
       const status = dialog.querySelector('[role="status"]');
       // One request through the shell's relay, as the page's bridge sends it; gives the reply text.
       let lastId = 0;
       const post = (request) => new Promise((resolve, reject) => {
         const id = "bench-" + ++lastId;
         window.addEventListener("penwick:reply:" + id, (event) => resolve(event.detail), { once: true });
         const detail = JSON.stringify({ id, request });
         if (window.dispatchEvent(new CustomEvent("penwick:request", { cancelable: true, detail }))) {
           reject("the shell's relay did not take the request");
         }
       });
       const floor = [];
       const times = [];
       const render = [];
       let cards = 0;
       for (let i = 0; i < runs; i++) {
         const query = queries[i % queries.length];
         const start = performance.now();
         originalParse(await post({ kind: "invoke", command: "search_notes", args: { query } }));
         floor.push(performance.now() - start);
         await pause(100);
         fired = null;
         const drawn = new Promise((resolve) => {
           const observer = new MutationObserver(() => {
             if (fired === null || status.textContent === "Searching locally...") return;
             document.body.offsetHeight; // lay the new results out
             observer.disconnect();
             resolve(performance.now());
           });
           observer.observe(dialog, { subtree: true, childList: true, characterData: true });
         });
         setValue.call(input, query);
         input.dispatchEvent(new Event("input", { bubbles: true }));
         const end = await drawn;
         times.push(end - fired);
         render.push(end - parsed);
         cards = Math.max(cards, dialog.querySelectorAll('[role="option"]').length);
         await pause(150);
       }
       window.setTimeout = originalSetTimeout;
       JSON.parse = originalParse;
       input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
       return { floor, times, render, cards };
     })().then(done, (error) => done({ failed: String(error) }));`,
    QUERIES,
    RUNS,
  );
  if (search.failed) throw new Error(search.failed);

  // A save: open a note from the sidebar, then change its title once per run; the autosave
  // stores it and the page takes the refreshed lists. Timed from the moment the page has parsed
  // the refreshed 10,000-note list (a fixed cost, timed on its own as the floor) to the page laid
  // out again: the store's update and every view that re-renders with it.
  const save = await runAsync(
    `const [runs, done] = arguments;
     const originalParse = JSON.parse;
     let parsed = null;
     let parsing = [];
     JSON.parse = function (text, reviver) {
       const start = performance.now();
       const value = originalParse(text, reviver);
       if (typeof text === "string" && text.length > 1000000) {
         parsed = performance.now();
         parsing.push(parsed - start);
       }
       return value;
     };
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
     (async () => {
       document.querySelector(".sidebar-note .sidebar-row-main").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
       await pause(1000);
       const title = document.querySelector('input[aria-label="Note title"]');
       const times = [];
       for (let i = 0; i < runs; i++) {
         parsed = null;
         const laidOut = new Promise((resolve) => {
           const observer = new MutationObserver(() => {
             if (parsed === null) return;
             document.body.offsetHeight;
             observer.disconnect();
             resolve(performance.now());
           });
           observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
         });
         setValue.call(title, title.value.replace(/ \\d+$/, "") + " " + i);
         title.dispatchEvent(new Event("input", { bubbles: true }));
         times.push((await laidOut) - parsed);
         await pause(300);
       }
       JSON.parse = originalParse;
       return { times, parse: parsing };
     })().then(done, (error) => done({ failed: String(error) }));`,
    RUNS,
  );
  if (save.failed) throw new Error(save.failed);

  console.log(`page bench at ${NOTES.toLocaleString("en")} notes, ${RUNS} runs each`);
  console.log(line("search_notes through the bridge (floor)", search.floor));
  console.log(
    line(`search pause fired to results laid out`, search.times) + `  (up to ${search.cards} cards)`,
  );
  console.log(line("  of which: answer parsed to results laid out", search.render));
  console.log(line("parsing the 10,000-note list (floor)", save.parse));
  console.log(line("10,000-note list parsed to page laid out", save.times));
} finally {
  if (session) await wd("DELETE", session).catch(() => {});
  driver.kill("SIGTERM");
  await sleep(500);
  rmSync(sandbox, { recursive: true, force: true });
}
