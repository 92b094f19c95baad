// The real X pointer and keyboard over the app's window, through the X test extension (xdotool):
// events that go through GTK and WebKit as a hand's would, overlay scroll bars and key maps included.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { sleep } from "./harness.js";

const run = promisify(execFile);

async function windowOrigin(windowId) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", String(windowId)]);
  const value = (name) => Number(new RegExp(`^${name}=(-?\\d+)`, "m").exec(stdout)[1]);
  return { x: value("X"), y: value("Y") };
}

/** The centre of the element matching `selector` (the `index`th), in the window's CSS pixels, zoom applied. */
export async function centreOf(driver, selector, index = 0) {
  const point = await driver.executeScript(
    `const element = document.querySelectorAll(arguments[0])[arguments[1]];
     if (!element) return null;
     const zoom = Number(document.documentElement.style.zoom || 1);
     const rect = element.getBoundingClientRect();
     return { x: (rect.left + rect.width / 2) * zoom, y: (rect.top + rect.height / 2) * zoom };`,
    selector,
    index,
  );
  if (!point) throw new Error(`nothing matches ${selector} [${index}]`);
  return point;
}

/** Moves the pointer to a point of the window's page (CSS pixels of the unzoomed window). */
export async function pointAt(windowId, point) {
  const origin = await windowOrigin(windowId);
  await run("xdotool", [
    "mousemove",
    "--sync",
    String(Math.round(origin.x + point.x)),
    String(Math.round(origin.y + point.y)),
  ]);
  await sleep(60);
}

/** Clicks (or, with `repeat`, double-clicks `delay` ms apart) at a point of the window's page. */
export async function clickAt(windowId, point, { repeat = 1, delay = 150 } = {}) {
  await pointAt(windowId, point);
  await run("xdotool", ["click", "--repeat", String(repeat), "--delay", String(delay), "1"]);
}

/** Turns the wheel `steps` notches down (positive) or up (negative) where the pointer is. */
export async function turnWheel(steps) {
  const button = steps > 0 ? "5" : "4";
  for (let step = 0; step < Math.abs(steps); step += 1) {
    await run("xdotool", ["click", button]);
    await sleep(40);
  }
}

/** Presses keys (xdotool's names, e.g. "ctrl+shift+Tab") on the focused window. */
export async function pressKeysHere(...keys) {
  for (const key of keys) {
    await run("xdotool", ["key", "--clearmodifiers", key]);
    await sleep(80);
  }
}
