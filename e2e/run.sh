#!/usr/bin/env bash
# Runs the end-to-end tests against an already built desktop application,
# under a virtual X display and a private session bus:
#
#   PENWICK_BIN=build/src/app/penwick e2e/run.sh [test files...]
#
# Needs xvfb, dbus, webkit2gtk-driver, xdotool, x11-utils, python3 and weston
# (Debian packages).
set -euo pipefail
# PENWICK_BIN may be relative to where this was called from.
if [[ -n "${PENWICK_BIN:-}" && -x "${PENWICK_BIN}" ]]; then PENWICK_BIN="$(realpath "$PENWICK_BIN")"; fi
cd "$(dirname "$0")"

if [[ -z "${PENWICK_BIN:-}" || ! -x "${PENWICK_BIN}" ]]; then
  echo "e2e: set PENWICK_BIN to the built penwick executable (got '${PENWICK_BIN:-}')" >&2
  exit 2
fi
PENWICK_BIN="$(realpath "$PENWICK_BIN")"
export PENWICK_BIN

for tool in xvfb-run dbus-run-session dbus-monitor WebKitWebDriver xdotool xprop gdbus python3 weston node; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: '$tool' is missing" >&2
    exit 2
  fi
done
if [[ ! -d node_modules/selenium-webdriver ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

if [[ $# -gt 0 ]]; then tests=("$@"); else tests=(tests/*.test.js); fi
# One test file at a time: they share the display and the bus, and timing
# tests should not compete for the two cores. The app runs on the virtual X
# display, never on a Wayland session the tests were started from (the
# Wayland tests start a compositor of their own).
unset WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- \
  node --test --test-concurrency=1 "${tests[@]}"
