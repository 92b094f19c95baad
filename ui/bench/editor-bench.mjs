// Types into the bench page in WebKitGTK's MiniBrowser (under WebDriver) and prints how long each
// keystroke's handling and its next frame took in a 5,000-line note with minimap and guides on.
// Needs an X display (run under xvfb-run) and WebKitWebDriver. Usage: node bench/editor-bench.mjs

import { execFileSync, spawn } from "node:child_process";
import { createReadStream, existsSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

const here = new URL(".", import.meta.url).pathname;
const dist = join(here, "dist");
const KEYS = 200;

execFileSync("npx", ["vite", "build", "--config", join(here, "vite.config.ts")], { stdio: "inherit" });

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((request, response) => {
  const path = normalize(join(dist, decodeURIComponent(new URL(request.url, "http://x").pathname)));
  if (!path.startsWith(dist) || !existsSync(path)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
  createReadStream(path).pipe(response);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const pagePort = server.address().port;

const libdir = execFileSync("pkg-config", ["--variable=libdir", "webkit2gtk-4.1"]).toString().trim();
const browser = process.env.MINIBROWSER ?? join(libdir, "webkit2gtk-4.1", "MiniBrowser");
const driverPort = 4444 + Math.floor(Math.random() * 1000);
const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], { stdio: "ignore" });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

let sessionId;
try {
  for (let attempt = 0; ; attempt++) {
    try {
      const session = await wd("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary: browser, args: ["--automation"] },
          },
        },
      });
      sessionId = session.sessionId;
      break;
    } catch (error) {
      if (attempt > 40) throw error;
      await sleep(250);
    }
  }
  const s = `/session/${sessionId}`;
  await wd("POST", `${s}/url`, { url: `http://127.0.0.1:${pagePort}/editor.html${process.argv[2] ?? ""}` });
  let content;
  for (let attempt = 0; !content; attempt++) {
    try {
      content = await wd("POST", `${s}/element`, { using: "css selector", value: ".cm-content" });
    } catch (error) {
      if (attempt > 100) throw error;
      await sleep(100);
    }
  }
  const elementId = Object.values(content)[0];
  await wd("POST", `${s}/execute/sync`, { script: "window.bench.placeCursor(2500)", args: [] });
  await sleep(500);
  const text = Array.from({ length: KEYS }, (_, i) => (i % 40 === 39 ? "\uE007" : "abcdefghij"[i % 10])).join(
    "",
  );
  await wd("POST", `${s}/element/${elementId}/value`, { text });
  await sleep(1500);
  const samples = await wd("POST", `${s}/execute/sync`, { script: "return window.bench.samples", args: [] });
  const stats = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`;
  };
  const direct = await wd("POST", `${s}/execute/sync`, {
    script: "return window.bench.typeDirectly(200)",
    args: [],
  });
  console.log(`direct edits, update and listeners:  ${stats(direct.map((time) => time.update))}`);
  console.log(`direct edits, layout and layers:     ${stats(direct.map((time) => time.measure))}`);
  console.log(`keystrokes measured: ${samples.length} of ${KEYS}`);
  console.log(`keystroke handling:  ${stats(samples.map((sample) => sample.handler))}`);
  console.log(`keystroke to frame:  ${stats(samples.map((sample) => sample.frame))}`);
} finally {
  if (sessionId) await wd("DELETE", `/session/${sessionId}`).catch(() => {});
  driver.kill("SIGTERM");
  server.close();
}
