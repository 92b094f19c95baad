// Measures the workspace in the real window at 10,000 notes (not a test):
//
//   PENWICK_BIN=... xvfb-run -a dbus-run-session -- node measure-workspace.js NOTEBOOK.sqlite [runs]
//
// Each run starts the app on a copy of the notebook with a stored note open and the metadata panel
// shown, then records every frame (requestAnimationFrame) while
//   - the theme changes, previewed from the theme picker (each change animates for 1000 ms), and
//   - the sidebar's boundary is dragged back and forth,
// beside the same frames on the idle page (the floor). A frame's work is the time from its
// animation-frame callback to the first task after it: style, layout and paint of that frame.
import fs from "node:fs";
import path from "node:path";
import { By, Key, Origin } from "selenium-webdriver";
import { makeSandbox, sleep, startSession, waitFor } from "./lib/harness.js";
import { EDITOR, pressWithControl, pressWithControlShift, typeKeys, waitForEditor } from "./lib/page.js";

const notebook = process.argv[2];
const runs = Number(process.argv[3] ?? 3);
if (!notebook || !fs.existsSync(notebook)) {
  console.error("usage: node measure-workspace.js NOTEBOOK.sqlite [runs]");
  process.exit(2);
}

const THEMES = ["grey", "black", "blue_sublime", "paper_sage", "mist", "forest", "off-white"];

// Starts recording frames in the page for `ms`; read them back with collectFrames. `perFrame`, a
// script body, runs at the start of every frame.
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

// Floors: every colour of the page switching at once in each frame (what each frame of a theme
// transition has to redraw at least), and the sidebar column resized straight on the element in
// each frame (the layout and paint a drag has to do at least).
const SWITCH_THEME_EVERY_FRAME = `const root = document.documentElement;
  root.dataset.theme = root.dataset.theme === "grey" ? "off-white" : "grey";`;
const RESIZE_EVERY_FRAME = `const column = document.querySelector(".workspace-sidebar");
  column.style.transition = "none";
  window.__resizeStep = ((window.__resizeStep ?? 0) + 1) % 120;
  column.style.width = 286 + (window.__resizeStep < 60 ? window.__resizeStep : 120 - window.__resizeStep) * 2 + "px";`;

async function collectFrames(driver) {
  await waitFor(() => driver.executeScript("return window.__frames.done === true"), {
    what: "the recording",
  });
  return driver.executeScript(
    `const frames = window.__frames.filter((frame) => frame.work !== null);
     return frames.slice(1).map((frame, i) => ({ interval: frame.timestamp - frames[i].timestamp, work: frame.work }));`,
  );
}

const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
};
const median = (values) => percentile(values, 0.5);
const fixed = (value) => value.toFixed(1);

const results = {
  idle: [],
  switchFloor: [],
  theme: [],
  resizeFloor: [],
  drag: [],
  dragFps: [],
  idleFps: [],
  resizeFps: [],
};

for (let run = 0; run < runs; run++) {
  const sandbox = makeSandbox();
  fs.mkdirSync(sandbox.appData, { recursive: true });
  fs.copyFileSync(notebook, path.join(sandbox.appData, "penwick.sqlite"));
  const session = await startSession(sandbox);
  try {
    const { driver } = session;
    await waitForEditor(driver);
    await driver.manage().window().setRect({ width: 1440, height: 900 });
    await pressWithControl(driver, "k");
    await typeKeys(driver, "budget");
    await waitFor(() => driver.executeScript("return !!document.querySelector('[role=\"dialog\"] mark')"), {
      timeout: 30000,
      what: "search results",
    });
    await typeKeys(driver, Key.ENTER);
    await waitFor(() => driver.executeScript("return !document.querySelector('[role=\"dialog\"]')"));
    await driver.findElement(By.css(EDITOR)).click();
    await pressWithControlShift(driver, "b");
    await sleep(1500);

    // The floor: the same page, idle.
    await startFrames(driver, 1500);
    const idle = await collectFrames(driver);
    results.idle.push(...idle);
    results.idleFps.push(1000 / median(idle.map((frame) => frame.interval)));
    await startFrames(driver, 1500, SWITCH_THEME_EVERY_FRAME);
    results.switchFloor.push(...(await collectFrames(driver)));
    await driver.executeScript("document.documentElement.dataset.theme = 'off-white'");
    await startFrames(driver, 1500, RESIZE_EVERY_FRAME);
    const resized = await collectFrames(driver);
    results.resizeFloor.push(...resized);
    results.resizeFps.push(1000 / median(resized.map((frame) => frame.interval)));
    await driver.executeScript(
      "const column = document.querySelector('.workspace-sidebar'); column.style.transition = ''; column.style.width = '286px'",
    );

    // Theme changes, previewed from the picker by hovering its entries.
    await driver.findElement(By.css('.sidebar-footer button[aria-haspopup="menu"]')).click();
    await driver.findElement(By.xpath("//button[@role='menuitem'][.//span[text()='Theme']]")).click();
    for (const theme of THEMES) {
      const entry = await driver.findElement(By.css(`[data-theme-key="${theme}"]`));
      await startFrames(driver, 1100);
      await driver.actions().move({ origin: entry }).perform();
      results.theme.push(...(await collectFrames(driver)));
    }
    await typeKeys(driver, Key.ESCAPE);
    await sleep(1200);

    // Dragging the sidebar's boundary: 60 moves of 2 px each way, one every 16 ms.
    for (const direction of [1, -1, 1, -1]) {
      const boundary = await driver.findElement(By.css('[role="separator"][aria-label="Resize sidebar"]'));
      let actions = driver.actions().move({ origin: boundary }).press();
      for (let step = 0; step < 60; step++) {
        actions = actions.move({ origin: Origin.POINTER, x: 2 * direction, y: 0, duration: 16 });
      }
      await startFrames(driver, 1000);
      await actions.release().perform();
      const frames = await collectFrames(driver);
      results.drag.push(...frames);
      results.dragFps.push(1000 / median(frames.map((frame) => frame.interval)));
    }
  } finally {
    await session.close();
    sandbox.cleanup();
  }
}

const line = (name, frames) => {
  const work = frames.map((frame) => frame.work);
  const intervals = frames.map((frame) => frame.interval);
  const long = intervals.filter((interval) => interval > 20).length;
  console.log(
    `${name.padEnd(32)} frames ${String(frames.length).padStart(4)}  work median ${fixed(median(work))} ms, p95 ${fixed(percentile(work, 0.95))} ms, max ${fixed(Math.max(...work))} ms  |  interval median ${fixed(median(intervals))} ms, p95 ${fixed(percentile(intervals, 0.95))} ms, over 20 ms: ${long}`,
  );
};
console.log(`workspace at 10,000 notes, ${runs} runs`);
line("idle page", results.idle);
line("all colours switching (floor)", results.switchFloor);
line("theme change", results.theme);
line("column resized directly (floor)", results.resizeFloor);
line("drag", results.drag);
console.log(
  `frame rate: idle ${fixed(median(results.idleFps))} fps, column resized directly (floor) ${fixed(median(results.resizeFps))} fps, drag ${fixed(median(results.dragFps))} fps`,
);
