// Shared helpers for the end-to-end tests: private folders per test, the app
// under WebDriver or started directly, the tray over D-Bus, X11 windows.
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

export const APP_ID = "com.penwick.desktop";

export function appBinary() {
  const binary = process.env.PENWICK_BIN;
  if (!binary) throw new Error("PENWICK_BIN must name the built penwick executable");
  return path.resolve(binary);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(check, { timeout = 15000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(interval);
  }
}

// A private HOME with its XDG folders; removed by cleanup().
export function makeSandbox() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "penwick-e2e-"));
  const folders = {
    root,
    home: path.join(root, "home"),
    data: path.join(root, "data"),
    config: path.join(root, "config"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "runtime"),
  };
  for (const folder of Object.values(folders)) fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    XDG_RUNTIME_DIR: folders.runtime,
  };
  return {
    ...folders,
    env,
    appData: path.join(folders.data, APP_ID),
    autostartEntry: path.join(folders.config, "autostart", `${APP_ID}.desktop`),
    cleanup: () => fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }),
  };
}

// The app started directly (not under WebDriver).
export function startApp(sandbox, args = [], env = sandbox.env) {
  const child = spawn(appBinary(), args, { env, stdio: ["ignore", "ignore", "pipe"] });
  const result = { child, stderr: "", exit: null };
  child.stderr.on("data", (chunk) => (result.stderr += chunk));
  result.exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => {
      result.exit = { code, signal };
      resolve(result.exit);
    }),
  );
  return result;
}

export async function stopApp(app) {
  if (app.exit) return app.exit;
  app.child.kill("SIGTERM");
  const timer = setTimeout(() => app.child.kill("SIGKILL"), 10000);
  const exit = await app.exited;
  clearTimeout(timer);
  return exit;
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// The app under a WebDriver session. A wrapper script records its process id,
// standard error and exit code in the sandbox, which WebDriver cannot report.
// `binary` runs another copy of the app than PENWICK_BIN; `env` is its environment.
export async function startSession(sandbox, args = [], { binary = appBinary(), env = sandbox.env } = {}) {
  const wrapper = path.join(sandbox.root, "launch.sh");
  fs.writeFileSync(
    wrapper,
    `#!/bin/bash
"${binary}" "$@" 2>"${sandbox.root}/stderr" &
child=$!
echo $child >"${sandbox.root}/pid"
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
while :; do
  wait $child
  rc=$?
  kill -0 $child 2>/dev/null || break
done
echo $rc >"${sandbox.root}/exit-code"
`,
    { mode: 0o755 },
  );
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env,
    stdio: ["ignore", "ignore", "ignore"],
  });
  const driver = await waitFor(
    async () =>
      new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: "Quillnest",
          "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation", ...args] },
        })
        .build(),
    { timeout: 20000, interval: 250, what: "a WebDriver session" },
  );
  const session = {
    driver,
    sandbox,
    pid: () => Number(fs.readFileSync(path.join(sandbox.root, "pid"), "utf8")),
    stderr: () => readIfExists(path.join(sandbox.root, "stderr")),
    exitCode: () => {
      const text = readIfExists(path.join(sandbox.root, "exit-code"));
      return text === "" ? null : Number(text);
    },
    // Ends the session; the app ends with it (WebDriver closes its view).
    async close() {
      await driver.quit().catch(() => {});
      const ended = () => session.exitCode() !== null;
      await waitFor(ended, { timeout: 10000, what: "the app to end" }).catch(async () => {
        try {
          process.kill(session.pid(), "SIGKILL");
        } catch {}
        await waitFor(ended, { timeout: 5000 }).catch(() => {});
      });
      if (driverProcess.exitCode === null) {
        driverProcess.kill("SIGTERM");
        await new Promise((resolve) => driverProcess.once("exit", resolve));
      }
    },
  };
  await waitFor(() => fs.existsSync(path.join(sandbox.root, "pid")), { what: "the app process" });
  return session;
}

function readIfExists(file) {
  try {
    return fs.readFileSync(file, "utf8").trim();
  } catch {
    return "";
  }
}

// Defines post(request) in a page script: one request through the shell's relay, as the page's
// bridge sends it, resolving with the reply object (or {rejected} when nothing takes it).
export const PAGE_POST = `
  const post = (request) => new Promise((resolve) => {
    const id = "e2e-" + Math.random().toString(36).slice(2);
    window.addEventListener("penwick:reply:" + id, (event) => resolve(JSON.parse(event.detail)), { once: true });
    const taken = !window.dispatchEvent(
      new CustomEvent("penwick:request", { cancelable: true, detail: JSON.stringify({ id, request }) }));
    if (!taken) resolve({ rejected: "no shell relay" });
  });`;

// Sends one bridge request from the page and gives the reply object.
export async function bridge(driver, request) {
  return driver.executeAsyncScript(
    `${PAGE_POST}
     post(arguments[0]).then(arguments[arguments.length - 1]);`,
    request,
  );
}

export const invoke = (driver, command, args = {}) => bridge(driver, { kind: "invoke", command, args });

// Records shell events before the page sees them. With hold, the quit request
// is kept from the page so the test answers it instead.
export async function recordEvents(driver, { holdQuit = false } = {}) {
  await driver.executeScript(
    `window.__e2e = { events: [], closes: [] };
     window.addEventListener("penwick:event", (e) => {
       window.__e2e.events.push(e.detail.event);
       if (arguments[0] && e.detail.event === "penwick://quit-requested") e.stopImmediatePropagation();
     }, true);
     window.addEventListener("penwick:close-requested", (e) => window.__e2e.closes.push(e.detail.id), true);`,
    holdQuit,
  );
}

export const recordedEvents = (driver) => driver.executeScript("return window.__e2e.events");

// True in a page whose window has the shell's relay (it takes a request event).
export const HAS_RELAY = `!window.dispatchEvent(new CustomEvent("penwick:request", { cancelable: true, detail: "" }))`;

export async function waitForPage(driver) {
  await waitFor(() => driver.executeScript(`return document.readyState === 'complete' && ${HAS_RELAY}`), {
    what: "the page",
  });
}

// --- Session bus and tray -------------------------------------------------

async function gdbus(dest, objectPath, method, ...params) {
  return gdbusWithin(25, dest, objectPath, method, ...params);
}

async function gdbusWithin(seconds, dest, objectPath, method, ...params) {
  const args = ["call", "--session", "--timeout", String(seconds), "--dest", dest, "--object-path", objectPath,
    "--method", method, "--", ...params];
  const { stdout } = await run("gdbus", args);
  return stdout.trim();
}

const busCall = (method, ...params) => gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", `org.freedesktop.DBus.${method}`, ...params);

export async function busNameOfPid(pid) {
  return (await busNamesOfPid(pid))[0] ?? null;
}

// Every connection of the process `pid` to the session bus, by unique name.
async function busNamesOfPid(pid) {
  const names = (await busCall("ListNames"))
    .match(/':[0-9.]+'/g)
    .map((name) => name.slice(1, -1));
  const found = [];
  for (const name of names) {
    try {
      const owner = await busCall("GetConnectionUnixProcessID", name);
      if (Number(owner.match(/uint32 (\d+)/)?.[1]) === pid) found.push(name);
    } catch {}
  }
  // Oldest first: the application connects before its libraries do.
  const serial = (name) => name.split(".").slice(1).map(Number);
  return found.sort((a, b) => serial(a)[0] - serial(b)[0] || serial(a)[1] - serial(b)[1]);
}

const TRAY_MENU_PATH = "/org/ayatana/NotificationItem/quillnest_tray/Menu";

// The tray menu as [{id, label, type, toggleState}], read over D-Bus.
export async function trayMenu(pid) {
  const name = await busNameOfPid(pid);
  if (!name) throw new Error(`no bus connection for process ${pid}`);
  const layout = await gdbus(name, TRAY_MENU_PATH, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  const items = [];
  const itemPattern = /\((\d+), \{([^}]*)\}, @av \[\]\)/g;
  for (const match of layout.matchAll(itemPattern)) {
    const props = match[2];
    const label = props.match(/'label': <'([^']*)'>/)?.[1] ?? null;
    const type = props.match(/'type': <'([^']*)'>/)?.[1] ?? "standard";
    const toggle = props.match(/'toggle-state': <(\d+)>/)?.[1];
    items.push({ id: Number(match[1]), label, type, toggleState: toggle === undefined ? null : Number(toggle), name });
  }
  return items;
}

export async function clickTray(pid, label) {
  const items = await trayMenu(pid);
  const item = items.find((entry) => entry.label === label);
  if (!item) throw new Error(`no tray item "${label}" in ${JSON.stringify(items)}`);
  await gdbus(item.name, TRAY_MENU_PATH, "com.canonical.dbusmenu.Event", String(item.id), "clicked", "<int32 0>", "0");
}

export async function busNameHasOwner(name) {
  const reply = await busCall("NameHasOwner", name);
  return reply.includes("true");
}

// The process that owns a bus name, or null when nobody does.
export async function busNameOwnerPid(name) {
  try {
    return Number((await busCall("GetConnectionUnixProcessID", name)).match(/uint32 (\d+)/)[1]);
  } catch {
    return null;
  }
}

// Asks the app's main window to close as the window manager's close button
// does, through an action of test builds (a Wayland compositor without input
// devices has no way to ask).
export async function requestWindowClose(pid) {
  // The app may have more than one connection (accessibility opens its own);
  // the application's is the one that answers.
  const names = await busNamesOfPid(pid);
  for (const name of names) {
    try {
      await gdbusWithin(5, name, "/com/penwick/desktop", "org.gtk.Actions.Activate", "test-close-window", "[]", "{}");
      return;
    } catch {}
  }
  throw new Error(`no connection of process ${pid} (${names.join(", ")}) took the close request`);
}

// Records the platform data of every activation handed over to the app:
// [{ "desktop-startup-id": ..., "activation-token": ..., ... }]. stop() ends it.
export async function watchActivations() {
  const monitor = spawn("dbus-monitor", ["--session", "interface='org.freedesktop.Application',member='Activate'",
    "interface='org.gtk.Application',member='Activate'"], { stdio: ["ignore", "pipe", "ignore"] });
  let text = "";
  monitor.stdout.on("data", (chunk) => (text += chunk));
  // The first message it prints is its own connection's name.
  await waitFor(() => text.includes("NameAcquired") || text.includes("NameLost"), { what: "dbus-monitor" });
  return {
    activations: () =>
      text
        .split(/^method call /m)
        .filter((call) => /member=Activate/.test(call))
        .map((call) => Object.fromEntries([...call.matchAll(/string "([^"]*)"\s+variant\s+string "([^"]*)"/g)].map((m) => [m[1], m[2]]))),
    stop: () => {
      monitor.kill("SIGTERM");
      return new Promise((resolve) => (monitor.exitCode !== null ? resolve() : monitor.once("exit", resolve)));
    },
  };
}

// --- A stand-in tray ------------------------------------------------------

// The stand-in StatusNotifier watcher built beside the app (PENWICK_TRAY_HOST overrides).
function trayHostBinary() {
  const binary =
    process.env.PENWICK_TRAY_HOST || path.join(path.dirname(appBinary()), "..", "..", "e2e", "stand-in-tray-host");
  if (!fs.existsSync(binary)) throw new Error(`stand-in-tray-host not found at ${binary}; set PENWICK_TRAY_HOST`);
  return binary;
}

// A tray on the session bus: a StatusNotifier watcher, with a registered host
// when `host` is true. It records the items registered with it and who read
// whether a host is there.
export async function startTrayHost({ host = true } = {}) {
  const child = spawn(trayHostBinary(), host ? ["--host"] : [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let pending = "";
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    const parts = pending.split("\n");
    pending = parts.pop();
    lines.push(...parts);
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  await waitFor(() => lines.includes("ready"), { what: "the stand-in tray" });
  const tray = {
    // Registered items as { sender, path }.
    items: () =>
      lines.filter((line) => line.startsWith("item ")).map((line) => {
        const [, sender, item] = line.split(" ");
        return { sender, path: item };
      }),
    // How often `sender` has read whether a host is there.
    readsBy: (sender) => lines.filter((line) => line === `read ${sender}`).length,
    async setHost(on) {
      const done = `done host ${on ? "on" : "off"}`;
      const before = lines.filter((line) => line === done).length;
      child.stdin.write(`host ${on ? "on" : "off"}\n`);
      await waitFor(() => lines.filter((line) => line === done).length > before, { what: done });
    },
    async stop() {
      if (child.exitCode === null) child.stdin.end();
      await exited;
    },
  };
  return tray;
}

// Waits until the app with bus name `sender` has read the host's presence
// again after `readsBefore` reads: it then knows the latest change.
export async function waitForHostRead(tray, sender, readsBefore) {
  await waitFor(() => tray.readsBy(sender) > readsBefore, { what: "the app to read whether a tray host is there" });
}

// --- Wayland ----------------------------------------------------------------

// A headless Wayland compositor of the sandbox; env runs the app on it (and
// not on the X display).
export async function startWeston(sandbox, { scale = 1 } = {}) {
  const socket = "wayland-e2e";
  const child = spawn(
    "weston",
    ["--backend=headless-backend.so", `--socket=${socket}`, "--idle-time=0", "--no-config", `--scale=${scale}`],
    { env: sandbox.env, stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  await waitFor(() => fs.existsSync(path.join(sandbox.runtime, socket)), { what: `weston (${log.slice(-400)})` });
  const env = { ...sandbox.env, WAYLAND_DISPLAY: socket, GDK_BACKEND: "wayland" };
  delete env.DISPLAY;
  return {
    env,
    log: () => log,
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// GTK and GLib criticals and warnings in a process's standard error, less the
// seat warnings only a compositor without input devices causes.
export function gtkProblems(stderr) {
  return stderr
    .split("\n")
    .filter((line) => /-(CRITICAL|WARNING) \*\*/.test(line))
    .filter((line) => !/gdk_seat_get_|GDK_IS_SEAT/.test(line));
}

// --- X11 windows ----------------------------------------------------------

// Ids of mapped windows titled exactly `title` that belong to `pid`.
export async function visibleWindows(pid, title = "Quillnest") {
  try {
    const pattern = "^" + title.replace(/[.*+?^$()|[\]\\{}]/g, "\\$&") + "$";
    // --all: xdotool's default is to match any one of the conditions.
    const args = ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", pattern];
    const { stdout } = await run("xdotool", args);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// The window's properties as xprop prints them.
export async function windowProperties(windowId) {
  const { stdout } = await run("xprop", ["-id", windowId, "WM_CLASS", "WM_NORMAL_HINTS", "WM_NAME"]);
  return stdout;
}

export async function closeWindow(windowId) {
  await run("python3", [path.join(here, "close_window.py"), windowId]);
}

export async function pressKeys(windowId, keys) {
  await run("xdotool", ["windowfocus", "--sync", windowId]);
  await run("xdotool", ["key", "--clearmodifiers", keys]);
}

// Holds `keys` (xdotool's names, e.g. "ctrl+equal") down for `ms`, so the X server repeats them.
export async function holdKeys(windowId, keys, ms) {
  await run("xdotool", ["windowfocus", "--sync", windowId]);
  await run("xdotool", ["keydown", keys]);
  await sleep(ms);
  await run("xdotool", ["keyup", keys]);
}
