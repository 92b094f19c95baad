// Files dragged from another program onto a window, the way a file manager
// does it: a small GTK program (tests/app/drag_source.cpp) offers the files,
// and the pointer, moved through the X test extension, carries them over.
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import path from "node:path";
import { appBinary, sleep, waitFor } from "./harness.js";

const run = promisify(execFile);

// Built beside the app: build/e2e/e2e_drag_source for build/src/app/penwick (PENWICK_DRAG_SOURCE
// overrides).
export function dragSourceBinary() {
  const binary =
    process.env.PENWICK_DRAG_SOURCE ||
    path.join(path.dirname(appBinary()), "..", "..", "e2e", "e2e_drag_source");
  if (!fs.existsSync(binary))
    throw new Error(`e2e_drag_source not found at ${binary}; set PENWICK_DRAG_SOURCE`);
  return binary;
}

async function windowGeometry(windowId) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", String(windowId)]);
  const value = (name) => Number(new RegExp(`^${name}=(\\d+)`, "m").exec(stdout)[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

// Drags `files` from the drag source onto the middle of the window `windowId`
// and drops them there, then ends the drag source.
export async function dropFiles(windowId, files) {
  const target = await windowGeometry(windowId);
  // Off the window, in the free corner of the 1920 by 1200 screen.
  const source = { x: 1760, y: 1040 };
  const child = spawn(dragSourceBinary(), [String(source.x), String(source.y), ...files], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  try {
    await waitFor(() => output.includes("ready"), { what: "the drag source window" });
    const to = { x: target.x + Math.round(target.width / 2), y: target.y + Math.round(target.height / 2) };
    await run("xdotool", ["mousemove", "--sync", String(source.x + 60), String(source.y + 60)]);
    await sleep(200);
    await run("xdotool", ["mousedown", "1"]);
    // A drag starts once the pointer has moved a few pixels with the button
    // down; the target learns of it through the motion that follows.
    for (let step = 1; step <= 20; step += 1) {
      const x = Math.round(source.x + 60 + ((to.x - source.x - 60) * step) / 20);
      const y = Math.round(source.y + 60 + ((to.y - source.y - 60) * step) / 20);
      await run("xdotool", ["mousemove", String(x), String(y)]);
      await sleep(50);
    }
    // Wiggle over the target until it has had time to ask for the data.
    for (let step = 0; step < 10; step += 1) {
      await run("xdotool", ["mousemove", String(to.x + (step % 2)), String(to.y)]);
      await sleep(100);
    }
    await run("xdotool", ["mouseup", "1"]);
    await sleep(500);
  } finally {
    child.kill("SIGTERM");
  }
}
