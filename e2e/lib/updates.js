// A release server for the update tests: a certificate authority, a server
// certificate and minisign keys made for the test, the loopback HTTPS server
// of tests/support, signed packages and manifests. The app under test trusts
// them through the test build's PENWICK_TEST_UPDATE_* variables.
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./harness.js";

const run = promisify(execFile);
// This machine's release target, as the app names it.
export const UPDATE_TARGET = `linux-${{ x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch}`;
const support = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "support");

export async function startReleaseServer(sandbox) {
  const folder = path.join(sandbox.root, "release");
  const keys = path.join(folder, "keys");
  const files = path.join(folder, "files");
  fs.mkdirSync(files, { recursive: true });
  await run(path.join(support, "make_update_fixture.sh"), [keys]);

  const server = spawn(
    "python3",
    [
      path.join(support, "update_server.py"),
      "--root",
      files,
      "--cert",
      path.join(keys, "server.pem"),
      "--key",
      path.join(keys, "server.key"),
    ],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  let output = "";
  server.stdout.on("data", (chunk) => (output += chunk));
  const port = await waitFor(() => Number(output.match(/^port (\d+)/)?.[1]), { what: "the release server" });
  const url = (route) => `https://127.0.0.1:${port}${route}`;

  return {
    url,
    files,
    // The environment that points the app (a test build) at this server.
    env(manifestRoute) {
      return {
        PENWICK_TEST_UPDATE_ENDPOINT: url(manifestRoute),
        PENWICK_TEST_UPDATE_PUBLIC_KEY: fs.readFileSync(path.join(keys, "release.pub")).toString("base64"),
        PENWICK_TEST_UPDATE_CA_FILE: path.join(keys, "ca.pem"),
      };
    },
    // A self-update package holding `program` as its penwick and `cli` as its
    // penwick-cli, and the Base64 of its .minisig.
    async package(name, program, version, cli) {
      const staging = path.join(folder, `staging-${name}`);
      const top = `penwick-${version}-linux-x86_64`;
      fs.mkdirSync(path.join(staging, top), { recursive: true });
      for (const [entry, file] of [["penwick", program], ["penwick-cli", cli]]) {
        fs.copyFileSync(file, path.join(staging, top, entry));
        fs.chmodSync(path.join(staging, top, entry), 0o755);
      }
      await run("tar", ["-C", staging, "-czf", path.join(files, name), top]);
      const signature = path.join(folder, `${name}.minisig`);
      // Signed as the release script signs: "quillnest VERSION TARGET".
      const comment = `quillnest ${version} ${UPDATE_TARGET}`;
      const key = path.join(keys, "release.key");
      await run("minisign", ["-S", "-s", key, "-m", path.join(files, name), "-x", signature, "-t", comment]);
      return fs.readFileSync(signature).toString("base64");
    },
    manifest(name, version, packageName, signature) {
      const entry = { url: url(`/files/${packageName}`), signature };
      fs.writeFileSync(
        path.join(files, name),
        JSON.stringify({
          version,
          notes: "Faster search",
          pub_date: "2026-03-01T09:05:00Z",
          platforms: { "linux-x86_64": entry, "linux-aarch64": entry },
        }),
      );
    },
    stop() {
      server.kill("SIGTERM");
    },
  };
}

// A copy of the app and its penwick-cli in a folder of their own, which an
// update may replace; gives the app's path.
export function installedCopy(sandbox, binary, cli) {
  const folder = path.join(sandbox.root, "opt");
  fs.mkdirSync(folder, { recursive: true });
  const copy = path.join(folder, "penwick");
  for (const [target, file] of [[copy, binary], [`${copy}-cli`, cli]]) {
    fs.copyFileSync(file, target);
    fs.chmodSync(target, 0o755);
  }
  return copy;
}
