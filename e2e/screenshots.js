// Writes PNGs of the workspace in each of the seven themes (not a test), on a small generated
// notebook: workspace-THEME.png shows the sidebar, a stored note open with its metadata panel and
// the search panel open on a query; code-THEME.png a code note with its syntax highlighting.
// At the end, workspace-off-white@2x.png and code-off-white@2x.png show the same at GDK_SCALE=2.
// Run it through screenshots.sh, which provides the display and the bus.
//
//   PENWICK_BIN=... node screenshots.js OUTDIR
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { makeSandbox, sleep, startSession, waitFor } from "./lib/harness.js";
import { writeSampleNotebook } from "./lib/notebook.js";
import { TITLE_INPUT, pressWithControl, pressWithControlShift, tabNamed, typeKeys, waitForEditor } from "./lib/page.js";

const THEMES = ["off-white", "grey", "black", "blue_sublime", "paper_sage", "mist", "forest"];
const QUERY = "budget";

const outDir = process.argv[2];
if (!outDir) {
  console.error("usage: node screenshots.js OUTDIR");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

/**
 * The window as drawn now. WebKitWebDriver waits for a fresh frame, which an idle page without a
 * blinking caret never draws; a tiny moving element keeps frames coming while it waits.
 */
async function screenshot(driver) {
  await driver.executeScript(`
    const keepAlive = document.createElement("div");
    keepAlive.id = "screenshot-keep-alive";
    keepAlive.style.cssText =
      "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;animation:progress 1s linear infinite";
    document.body.append(keepAlive);`);
  try {
    return Buffer.from(await driver.takeScreenshot(), "base64");
  } finally {
    await driver.executeScript("document.getElementById('screenshot-keep-alive')?.remove()");
  }
}

const waitForTitle = (title) =>
  waitFor(
    () =>
      session.driver.executeScript(
        "return document.querySelector(arguments[0])?.value === arguments[1]",
        TITLE_INPUT,
        title,
      ),
    {
      what: `the note "${title}" to open`,
    },
  );

/** Opens the sample notes in tabs and writes both pictures in each of `themes`, names ending in `suffix`. */
async function shootThemes(driver, notes, themes, suffix = "") {
  const { budget, release, code } = notes;
  await waitForEditor(driver);
  await driver.manage().window().setRect({ width: 1440, height: 900 });
  // Two stored notes open in tabs, as a restart would bring them back.
  await driver.executeScript(
    "localStorage.setItem('penwick:open-tabs:v1', JSON.stringify({ noteIds: arguments[0] }))",
    [budget.id, release.id, code.id],
  );
  for (const theme of themes) {
    // The theme is read from storage as the page starts, as after a restart.
    await driver.executeScript(
      "localStorage.setItem('penwick:theme', arguments[0]); location.reload()",
      theme,
    );
    await sleep(500);
    await waitForEditor(driver);
    await (await tabNamed(driver, budget.title)).click();
    await waitForTitle(budget.title);
    await pressWithControlShift(driver, "b");
    await pressWithControl(driver, "k");
    await typeKeys(driver, QUERY);
    // Results come with their matched words marked; draw the panel anyway when none come.
    await waitFor(() => driver.executeScript("return !!document.querySelector('[role=\"dialog\"] mark')"), {
      timeout: 5000,
      what: "search results",
    }).catch(() => {});
    await sleep(600); // the metadata panel's width animation
    for (const [name, ready] of [
      ["workspace", async () => {}],
      [
        "code",
        async () => {
          await typeKeys(driver, Key.ESCAPE);
          await (await tabNamed(driver, code.title)).click();
          await waitForTitle(code.title);
          await sleep(500); // highlighting finishes in the background
        },
      ],
    ]) {
      await ready();
      const file = path.join(outDir, `${name}-${theme}${suffix}.png`);
      fs.writeFileSync(file, await screenshot(driver));
      console.log(file);
    }
  }
}

const sandbox = makeSandbox();
let session;
try {
  const [budget, , , , , , release, , code] = await writeSampleNotebook(sandbox);
  const notes = { budget, release, code };
  session = await startSession(sandbox);
  await shootThemes(session.driver, notes, THEMES);
  await session.close();
  // HiDPI: the same window drawn at twice the pixels.
  session = await startSession(sandbox, [], { env: { ...sandbox.env, GDK_SCALE: "2" } });
  await shootThemes(session.driver, notes, ["off-white"], "@2x");
} finally {
  await session?.close();
  sandbox.cleanup();
}
