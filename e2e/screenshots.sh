#!/usr/bin/env bash
# Writes PNGs of the workspace in each of the seven themes (and one at scale 2) into OUTDIR, from the built app on a
# small generated notebook, under a virtual X display and a private session bus:
#
#   e2e/screenshots.sh OUTDIR
#
# PENWICK_BIN names the app to use (default: build/src/app/penwick of this checkout).
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: e2e/screenshots.sh OUTDIR" >&2
  exit 2
fi
out="$(realpath -m "$1")"
root="$(cd "$(dirname "$0")/.." && pwd)"
PENWICK_BIN="$(realpath -m "${PENWICK_BIN:-$root/build/src/app/penwick}")"
if [[ ! -x "$PENWICK_BIN" ]]; then
  echo "screenshots: no app at $PENWICK_BIN; build it with scripts/build.sh or set PENWICK_BIN" >&2
  exit 2
fi
export PENWICK_BIN
cd "$root/e2e"
if [[ ! -d node_modules/selenium-webdriver ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node screenshots.js "$out"
