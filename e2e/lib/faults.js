// Faults for the end-to-end tests: another program holding the notes' write
// lock, and the window's page process dying.
import { execFile, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const run = promisify(execFile);

const LOCK_HOLDER = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
db.execute("BEGIN IMMEDIATE")
print("held", flush=True)
sys.stdin.readline()
db.execute("COMMIT")
`;

/**
 * Takes the write lock of the database at `file` in another process, as a
 * second writer would; resolves once it is held. release() lets it go and
 * resolves once that process has ended.
 */
export async function holdWriteLock(file) {
  const holder = spawn("python3", ["-c", LOCK_HOLDER, file], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const ended = new Promise((resolve) => holder.on("exit", resolve));
  await new Promise((resolve, reject) => {
    createInterface({ input: holder.stdout }).once("line", resolve);
    holder.once("exit", (code) =>
      reject(new Error(`the lock holder ended with ${code}`)),
    );
  });
  return {
    async release() {
      holder.stdin.end("\n");
      await ended;
    },
  };
}

/** The ids of the WebKitWebProcess processes started, directly or not, by process `pid`. */
export async function webProcessesOf(pid) {
  const { stdout } = await run("ps", ["-e", "-o", "pid=,ppid=,comm="]);
  const rows = stdout
    .trim()
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .map(([child, parent, name]) => ({
      pid: Number(child),
      ppid: Number(parent),
      name,
    }));
  const below = new Set([pid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const row of rows) {
      if (below.has(row.ppid) && !below.has(row.pid)) {
        below.add(row.pid);
        grown = true;
      }
    }
  }
  return rows
    .filter((row) => below.has(row.pid) && row.name.startsWith("WebKitWebProc"))
    .map((row) => row.pid);
}
