// Two Syncthing daemons on this machine that carry one folder between two
// "computers": each with its own home, listening on loopback only, with
// discovery, relays, NAT traversal, usage and crash reporting off, knowing
// the other by device id and a static tcp://127.0.0.1 address. Devices and
// the folder are set through Syncthing's REST API. The daemons are this
// module's own children: stop() ends them, and so does the end of the test
// process, whatever way it ends.
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const FOLDER_ID = "penwick-notes";

// Every daemon still running, so that none outlives the tests.
const running = new Set();
process.on("exit", () => {
  for (const child of running) {
    try {
      child.kill("SIGKILL");
    } catch {
      // already gone
    }
  }
});
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    process.exit(130);
  });
}

// A TCP port on 127.0.0.1 that nothing listens on now.
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Options that must hold from the daemon's first second, so written into
// its config before it starts: nothing listens beyond loopback and nothing
// goes out to the network.
function lockDown(configPath, { listenPort }) {
  let xml = fs.readFileSync(configPath, "utf8");
  const set = (name, value) => {
    const pattern = new RegExp(`<${name}>[^<]*</${name}>`, "g");
    if (!pattern.test(xml)) throw new Error(`syncthing config has no <${name}>`);
    xml = xml.replace(pattern, `<${name}>${value}</${name}>`);
  };
  set("listenAddress", `tcp://127.0.0.1:${listenPort}`);
  set("globalAnnounceEnabled", "false");
  set("localAnnounceEnabled", "false");
  set("relaysEnabled", "false");
  set("natEnabled", "false");
  set("urAccepted", "-1");
  set("crashReportingEnabled", "false");
  set("autoUpgradeIntervalH", "0");
  set("startBrowser", "false");
  set("announceLANAddresses", "false");
  set("stunKeepaliveStartS", "0");
  // A resumed link is dialled again within a second, not a minute.
  set("reconnectionIntervalS", "1");
  fs.writeFileSync(configPath, xml);
}

// One daemon: its home, its ports, its device id and its REST API.
class Device {
  constructor(name, home) {
    this.name = name;
    this.home = home;
    this.apiKey = crypto.randomBytes(16).toString("hex");
    this.child = null;
    this.log = path.join(home, "syncthing.log");
  }

  async generate() {
    fs.mkdirSync(this.home, { recursive: true });
    const { stdout, stderr } = await run("syncthing", [
      "generate",
      `--home=${this.home}`,
      "--no-default-folder",
    ]);
    const match = /Device ID:\s*([A-Z0-9-]{63})/.exec(stdout + stderr);
    if (!match) throw new Error(`syncthing generate gave no device id:\n${stdout}${stderr}`);
    this.id = match[1];
    this.guiPort = await freePort();
    this.listenPort = await freePort();
    lockDown(path.join(this.home, "config.xml"), {
      listenPort: this.listenPort,
    });
  }

  start() {
    const out = fs.openSync(this.log, "a");
    this.child = spawn(
      "syncthing",
      [
        "serve",
        `--home=${this.home}`,
        "--no-browser",
        "--no-restart",
        "--no-upgrade",
        "--no-default-folder",
        `--gui-address=127.0.0.1:${this.guiPort}`,
        `--gui-apikey=${this.apiKey}`,
      ],
      {
        stdio: ["ignore", out, out],
        env: { ...process.env, STNORESTART: "1", STNOUPGRADE: "1" },
      },
    );
    fs.closeSync(out);
    running.add(this.child);
    this.exited = new Promise((resolve) =>
      this.child.on("exit", (code, signal) => {
        running.delete(this.child);
        resolve({ code, signal });
      }),
    );
  }

  // A REST call; the parsed JSON answer, or null for an empty one.
  async api(method, route, body) {
    const response = await fetch(`http://127.0.0.1:${this.guiPort}${route}`, {
      method,
      headers: {
        "X-API-Key": this.apiKey,
        ...(body === undefined ? {} : { "Content-Type": "application/json" }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok)
      throw new Error(`${this.name}: ${method} ${route} answered ${response.status}: ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async waitUntilUp(timeout = 60000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (this.child.exitCode !== null)
        throw new Error(`${this.name}: syncthing ended early:\n${this.tail()}`);
      try {
        await this.api("GET", "/rest/system/ping");
        return;
      } catch (error) {
        if (Date.now() > deadline)
          throw new Error(`${this.name}: syncthing did not answer: ${error.message}`);
      }
      await sleep(100);
    }
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    try {
      await this.api("POST", "/rest/system/shutdown");
    } catch {
      this.child.kill("SIGTERM");
    }
    let timer;
    const ended = await Promise.race([
      this.exited,
      new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), 10000);
      }),
    ]);
    clearTimeout(timer);
    if (!ended) {
      this.child.kill("SIGKILL");
      await this.exited;
    }
  }

  tail(lines = 40) {
    try {
      return fs.readFileSync(this.log, "utf8").split("\n").slice(-lines).join("\n");
    } catch {
      return "";
    }
  }
}

// Two connected daemons sharing one folder.
class SyncPair {
  constructor(a, b) {
    this.a = a;
    this.b = b;
  }

  async waitConnected(timeout = 60000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const [fromA, fromB] = await Promise.all([
        this.a.api("GET", "/rest/system/connections"),
        this.b.api("GET", "/rest/system/connections"),
      ]);
      if (fromA.connections[this.b.id]?.connected && fromB.connections[this.a.id]?.connected) return;
      if (Date.now() > deadline) {
        throw new Error(`the two daemons did not connect\n--- a\n${this.a.tail()}\n--- b\n${this.b.tail()}`);
      }
      await sleep(200);
    }
  }

  // The first device pauses the second, which takes the link down both
  // ways; pausing from both sides would leave the redial to Syncthing's
  // back-off, tens of seconds.
  async pause() {
    await this.a.api("POST", `/rest/system/pause?device=${this.b.id}`);
    await this.waitDisconnected();
  }

  async resume() {
    await this.a.api("POST", `/rest/system/resume?device=${this.b.id}`);
    await this.waitConnected();
  }

  async waitDisconnected(timeout = 30000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const [fromA, fromB] = await Promise.all([
        this.a.api("GET", "/rest/system/connections"),
        this.b.api("GET", "/rest/system/connections"),
      ]);
      if (!fromA.connections[this.b.id]?.connected && !fromB.connections[this.a.id]?.connected) return;
      if (Date.now() > deadline) throw new Error("the paused link stayed up");
      await sleep(100);
    }
  }

  async scan() {
    await Promise.all([
      this.a.api("POST", `/rest/db/scan?folder=${FOLDER_ID}`),
      this.b.api("POST", `/rest/db/scan?folder=${FOLDER_ID}`),
    ]);
  }

  // In sync when, twice in a row, both sides are idle, need nothing, see
  // the other side complete and agree on the folder's global state.
  async waitInSync({ timeout = 60000 } = {}) {
    const deadline = Date.now() + timeout;
    let agreed = 0;
    let last = "";
    for (;;) {
      const [statusA, statusB, completeA, completeB] = await Promise.all([
        this.a.api("GET", `/rest/db/status?folder=${FOLDER_ID}`),
        this.b.api("GET", `/rest/db/status?folder=${FOLDER_ID}`),
        this.a.api("GET", `/rest/db/completion?folder=${FOLDER_ID}&device=${this.b.id}`),
        this.b.api("GET", `/rest/db/completion?folder=${FOLDER_ID}&device=${this.a.id}`),
      ]);
      const settled = (status) =>
        status.state === "idle" && status.needTotalItems === 0 && status.pullErrors === 0;
      const same =
        statusA.globalFiles === statusB.globalFiles &&
        statusA.globalDeleted === statusB.globalDeleted &&
        statusA.globalBytes === statusB.globalBytes &&
        statusA.localFiles === statusA.globalFiles &&
        statusB.localFiles === statusB.globalFiles;
      const done = (completion) => completion.completion === 100 && completion.needItems === 0;
      last = JSON.stringify({ statusA, statusB, completeA, completeB });
      agreed =
        settled(statusA) && settled(statusB) && same && done(completeA) && done(completeB) ? agreed + 1 : 0;
      if (agreed >= 2) return;
      if (Date.now() > deadline) throw new Error(`the folders did not come in sync: ${last}`);
      await sleep(250);
    }
  }

  async stop() {
    await Promise.all([this.a.stop(), this.b.stop()]);
  }
}

// Starts two daemons whose homes lie under `root` and shares folder
// `folders[0]` of the first with `folders[1]` of the second. Watching is on
// with a delay of `watchDelayS` seconds (Syncthing's own default is 10).
// The pair answers:
//   a, b              the devices (id, home, api(method, route, body))
//   pause(), resume() the link
//   scan()            both folders now, waiting until each scan is done
//   waitInSync()      both sides hold the same files and need nothing
//   stop()            both daemons, waiting until they have ended
export async function startSyncPair({ root, folders, watchDelayS = 1 }) {
  const a = new Device("a", path.join(root, "syncthing-a"));
  const b = new Device("b", path.join(root, "syncthing-b"));
  const pair = new SyncPair(a, b);
  try {
    await Promise.all([a.generate(), b.generate()]);
    a.start();
    b.start();
    await Promise.all([a.waitUntilUp(), b.waitUntilUp()]);
    for (const [self, other, folder] of [
      [a, b, folders[0]],
      [b, a, folders[1]],
    ]) {
      fs.mkdirSync(folder, { recursive: true });
      await self.api("PUT", `/rest/config/devices/${other.id}`, {
        deviceID: other.id,
        name: other.name,
        addresses: [`tcp://127.0.0.1:${other.listenPort}`],
        autoAcceptFolders: false,
      });
      await self.api("PUT", `/rest/config/folders/${FOLDER_ID}`, {
        id: FOLDER_ID,
        label: "Notes",
        path: folder,
        type: "sendreceive",
        devices: [{ deviceID: self.id }, { deviceID: other.id }],
        fsWatcherEnabled: true,
        fsWatcherDelayS: watchDelayS,
        rescanIntervalS: 3600,
      });
    }
    await pair.waitConnected();
  } catch (error) {
    await Promise.all([a.stop(), b.stop()]);
    throw error;
  }
  return pair;
}
