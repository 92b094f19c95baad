#!/usr/bin/env bash
# Builds and runs the benchmarks (medians of several runs, each beside a floor
# measured in the same run). Takes a quarter of an hour: it generates notebooks
# of up to 100,000 notes.
#
#   scripts/bench.sh            everything
#   scripts/bench.sh store      the store's writes only (bench/store_bench.cpp)
#   scripts/bench.sh search     search and the lists only
#   scripts/bench.sh transfer   import of 10,000 files and export of 10,000 notes only
#   scripts/bench.sh app        the app's start-up and idle memory only
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
scripts/setup.sh
(cd ui && npm run --silent build)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target store_bench search_bench transfer_bench make_notebook penwick

if [[ "$what" == all || "$what" == store ]]; then build/bench/store_bench; fi
if [[ "$what" == all || "$what" == search ]]; then build/bench/search_bench; fi
if [[ "$what" == all || "$what" == transfer ]]; then build/bench/transfer_bench; fi

if [[ "$what" == all || "$what" == app ]]; then
  # Start to the note editor taking the keyboard focus, and the proportional
  # set size of each process at idle, with no notes (the floor) and with
  # 10,000 organized notes.
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  build/bench/make_notebook "$scratch/notebook-10000.sqlite" 10000
  if [[ ! -d e2e/node_modules/selenium-webdriver ]]; then
    (cd e2e && npm ci --no-audit --no-fund --loglevel=error)
  fi
  export PENWICK_BIN="$PWD/build/src/app/penwick"
  for notebook in "" "$scratch/notebook-10000.sqlite"; do
    echo "app start-up and idle memory, ${notebook:+10,000 notes}${notebook:-no notes} (median of 5 runs, ms and MB)"
    (cd e2e && xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node measure-startup.js 5 $notebook)
  done
fi
