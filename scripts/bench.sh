#!/usr/bin/env bash
# Builds and runs the benchmarks (medians of several runs, each beside a floor
# measured in the same run). Takes several minutes: it generates notebooks of
# up to 100,000 notes. The page's benchmarks drive the real window under a
# virtual display (xvfb, dbus and WebKitWebDriver, as the end-to-end tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
(cd ui && npm run --silent build)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target store_bench search_bench make_notebook penwick
build/bench/store_bench
build/bench/search_bench
xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node ui/bench/page-bench.mjs

# The workspace in the real window at 10,000 notes: theme changes and boundary drags.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
build/bench/make_notebook "$scratch/notebook.sqlite" 10000
if [[ ! -d e2e/node_modules/selenium-webdriver ]]; then (cd e2e && npm ci --no-audit --no-fund --loglevel=error); fi
(cd e2e && PENWICK_BIN="$PWD/../build/src/app/penwick" xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- \
  node measure-workspace.js "$scratch/notebook.sqlite" 3)
