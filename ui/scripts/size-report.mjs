// Prints the compressed (brotli) size of what the page loads at start (the scripts and style
// sheets index.html names) and of the largest chunk loaded later. Run after `npm run build`.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = new URL("../dist/", import.meta.url).pathname;
const html = readFileSync(join(dist, "index.html"), "utf8");
const initial = new Set(
  [...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]),
);

const brotli = (path) =>
  brotliCompressSync(readFileSync(join(dist, path)), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

let initialScript = 0;
let initialStyle = 0;
for (const path of initial) {
  if (path.endsWith(".js")) initialScript += brotli(path);
  else initialStyle += brotli(path);
}
let largest = { path: "", size: 0 };
for (const name of readdirSync(join(dist, "assets"))) {
  const path = `assets/${name}`;
  if (!name.endsWith(".js") || initial.has(path)) continue;
  const size = brotli(path);
  if (size > largest.size) largest = { path, size };
}
console.log(`initial script (brotli): ${kb(initialScript)}`);
console.log(`initial style (brotli):  ${kb(initialStyle)}`);
console.log(`largest lazy chunk:      ${kb(largest.size)} (${largest.path})`);
