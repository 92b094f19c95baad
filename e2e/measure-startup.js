// Measures start-up and idle memory of the built app (not a test):
//
//   PENWICK_BIN=... xvfb-run -a dbus-run-session -- node measure-startup.js [runs] [database.sqlite]
//
// Each run starts the app in a fresh sandbox (with a copy of the database when
// given), reads the milestones it reports with PENWICK_TRACE_STARTUP, waits for
// it to settle, and sums the proportional set size (PSS) of the app and its
// web processes. "editorFocused" is the time from start until the note editor
// has the keyboard focus, that is, until typing reaches the note.
import fs from "node:fs";
import path from "node:path";
import { makeSandbox, sleep, startApp, stopApp, waitFor } from "./lib/harness.js";

const runs = Number(process.argv[2] ?? 5);
const database = process.argv[3];

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {}
  }
  const all = [];
  const visit = (id) => {
    all.push(id);
    for (const child of children.get(id) ?? []) visit(child);
  };
  visit(pid);
  return all;
}

function pssKb(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(text.match(/^Pss:\s+(\d+)/m)[1]);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = {
  windowShown: [],
  pageLoaded: [],
  firstPageCall: [],
  editorFocused: [],
  pssMb: [],
};
let breakdown;

for (let run = 0; run < runs; run++) {
  const sandbox = makeSandbox();
  if (database) {
    fs.mkdirSync(sandbox.appData, { recursive: true });
    fs.copyFileSync(database, path.join(sandbox.appData, "penwick.sqlite"));
  }
  const started = Date.now();
  const app = startApp(sandbox, [], {
    ...sandbox.env,
    PENWICK_TRACE_STARTUP: "1",
  });
  const milestone = (name) => {
    const match = app.stderr.match(new RegExp(`penwick-trace ${name} (\\d+)`));
    return match ? Number(match[1]) - started : null;
  };
  await waitFor(() => milestone("window-shown") !== null && milestone("editor-focused") !== null, {
    timeout: 120000,
    what: "start-up milestones",
  });
  results.windowShown.push(milestone("window-shown"));
  results.pageLoaded.push(milestone("page-loaded"));
  results.firstPageCall.push(milestone("first-page-call"));
  results.editorFocused.push(milestone("editor-focused"));
  await sleep(8000);
  const processes = descendants(app.child.pid);
  breakdown = processes.map((pid) => {
    const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    return `${name}=${Math.round(pssKb(pid) / 1024)}MB`;
  });
  for (const pid of processes) {
    const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    const kind = /WebProc/.test(name)
      ? "pssWebMb"
      : /Network/.test(name)
        ? "pssNetworkMb"
        : pid === app.child.pid
          ? "pssAppMb"
          : null;
    if (kind) (results[kind] ??= []).push(Math.round(pssKb(pid) / 1024));
  }
  results.pssMb.push(Math.round(processes.reduce((sum, pid) => sum + pssKb(pid), 0) / 1024));
  await stopApp(app);
  sandbox.cleanup();
}

for (const [name, values] of Object.entries(results)) {
  console.log(`${name.padEnd(14)} median ${median(values)}  (${values.join(", ")})`);
}
console.log(`processes of the last run: ${breakdown.join(" ")}`);
