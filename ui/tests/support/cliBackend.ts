// A bridge for tests that forwards every command to the real backend: `penwick-cli --batch` on a
// temporary database. Answers come back in the order the commands were sent, as in the shell.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

interface Pending {
  command: string;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface Hold {
  command: string;
  arrived: () => void;
  release: Promise<void>;
}

/** The binary under test, from the PENWICK_CLI environment variable (an absolute path). */
export function cliPath(): string {
  const path = process.env.PENWICK_CLI;
  if (!path) {
    throw new Error("Set PENWICK_CLI to the absolute path of the built penwick-cli to run the store tests.");
  }
  return path;
}

export class CliBackend {
  readonly folder: string;
  readonly databasePath: string;
  /** Every command sent, in order. */
  readonly sent: { command: string; args: Record<string, unknown> }[] = [];
  private readonly process: ChildProcessWithoutNullStreams;
  private readonly pending: Pending[] = [];
  private readonly holds: Hold[] = [];
  private stderr = "";
  private exited: Promise<void>;

  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), "quillnest-page-"));
    this.databasePath = join(this.folder, "penwick.sqlite");
    this.process = spawn(cliPath(), ["--database", this.databasePath, "--batch"], { stdio: "pipe" });
    this.process.stderr.on("data", (chunk: Buffer) => (this.stderr += chunk.toString()));
    createInterface({ input: this.process.stdout }).on("line", (line) => this.answer(line));
    this.exited = new Promise((resolve) => {
      this.process.on("exit", () => {
        for (const request of this.pending.splice(0)) {
          request.reject(`penwick-cli ended: ${this.stderr.trim() || "no message"}`);
        }
        resolve();
      });
    });
  }

  /**
   * Sends one command for the page; resolves with its result or rejects with the backend's error
   * text. Recorded in `sent`.
   */
  readonly invoke = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.sent.push({ command, args });
    return this.run<T>(command, args);
  };

  /** Sends one command for the test itself (setting up or checking); not recorded in `sent`. */
  run<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.pending.push({ command, resolve: resolve as (value: unknown) => void, reject });
      this.process.stdin.write(JSON.stringify({ command, args }) + "\n");
    });
  }

  /** How many times a command was sent. */
  count(command: string): number {
    return this.sent.filter((entry) => entry.command === command).length;
  }

  /**
   * Holds back the page's copy of the next answer to `command` (the backend has done the work)
   * until the returned `release` is called. `arrived` resolves once the answer is being held.
   */
  holdNext(command: string): { arrived: Promise<void>; release: () => void } {
    let release!: () => void;
    let arrived!: () => void;
    const arrivedPromise = new Promise<void>((resolve) => (arrived = resolve));
    const releasePromise = new Promise<void>((resolve) => (release = resolve));
    this.holds.push({ command, arrived, release: releasePromise });
    return { arrived: arrivedPromise, release };
  }

  async close(): Promise<void> {
    this.process.stdin.end();
    await this.exited;
    rmSync(this.folder, { recursive: true, force: true });
  }

  private answer(line: string): void {
    const request = this.pending.shift();
    if (!request) throw new Error(`penwick-cli answered without a request: ${line}`);
    const reply = JSON.parse(line) as { ok?: unknown; error?: unknown };
    const deliver = () => ("error" in reply ? request.reject(reply.error) : request.resolve(reply.ok));
    const holdIndex = this.holds.findIndex((hold) => hold.command === request.command);
    if (holdIndex < 0) {
      deliver();
      return;
    }
    const [hold] = this.holds.splice(holdIndex, 1);
    hold.arrived();
    void hold.release.then(deliver);
  }
}
