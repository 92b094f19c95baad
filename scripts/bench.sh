#!/usr/bin/env bash
# Builds and runs the benchmarks (medians of several runs, each beside a floor
# measured in the same run). Takes about half an hour: it generates notebooks
# of up to 100,000 notes. The page's benchmarks and the app's start-up drive
# the real window under a virtual display (xvfb, dbus and WebKitWebDriver, as
# the end-to-end tests).
#
#   scripts/bench.sh            everything
#   scripts/bench.sh store      the store's writes, file size and organization memory
#                               (bench/store_bench.cpp)
#   scripts/bench.sh search     search and the lists only (at 10,000 and 100,000 notes)
#   scripts/bench.sh transfer   import of 10,000 files and export of 10,000 notes only
#   scripts/bench.sh page       the page in the real window only
#   scripts/bench.sh app        the app's start-up and idle memory only
#   scripts/bench.sh workspace  theme changes and boundary drags only
#   scripts/bench.sh window     autosave, move and the whole list's scrolling at 100 and 100,000 notes
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
scripts/setup.sh
(cd ui && npm run --silent build)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target store_bench search_bench transfer_bench make_notebook penwick

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A notebook of 10,000 organized notes for the benchmarks in the real window.
notebook_10000() {
  if [[ ! -f "$scratch/notebook-10000.sqlite" ]]; then
    build/bench/make_notebook "$scratch/notebook-10000.sqlite" 10000 >/dev/null
  fi
  if [[ ! -d e2e/node_modules/selenium-webdriver ]]; then (cd e2e && npm ci --no-audit --no-fund --loglevel=error); fi
}

# A notebook of N organized notes (made once per run), for the window's benchmarks.
notebook_of() {
  if [[ ! -f "$scratch/notebook-$1.sqlite" ]]; then
    build/bench/make_notebook "$scratch/notebook-$1.sqlite" "$1" >/dev/null
  fi
  if [[ ! -d e2e/node_modules/selenium-webdriver ]]; then (cd e2e && npm ci --no-audit --no-fund --loglevel=error); fi
}

# The window at 100 and at 100,000 notes, one after the other in the same run:
# an autosave from its timer to "Saved", a move from the click to the sidebar
# drawn, and the work of each frame while the largest collection's whole list
# scrolls, beside the idle page (e2e/measure-window.js).
window_benchmarks() {
  for count in 100 100000; do
    notebook_of "$count"
    echo "the window at $count notes (3 runs)"
    (cd e2e && PENWICK_BIN="$PWD/../build/src/app/penwick" xvfb-run -a -s "-screen 0 1920x1200x24" \
      dbus-run-session -- node measure-window.js "$scratch/notebook-$count.sqlite" 3)
  done
}

# The store's writes at up to 100,000 notes, the file's size per note, and
# what the organization keeps in memory at 10,000 and 100,000 notes.
store_benchmarks() {
  build/bench/store_bench
  build/bench/store_bench memory 10000 100000
}

# Search per query class at 10,000 and 100,000 notes beside the ranking
# statement alone, the two lists and the pre-update backup.
search_benchmarks() {
  build/bench/search_bench
}

if [[ "$what" == all || "$what" == store ]]; then store_benchmarks; fi
if [[ "$what" == all || "$what" == search ]]; then search_benchmarks; fi
if [[ "$what" == all || "$what" == transfer ]]; then build/bench/transfer_bench; fi
if [[ "$what" == all || "$what" == page ]]; then
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node ui/bench/page-bench.mjs
fi

if [[ "$what" == all || "$what" == app ]]; then
  # Start to the note editor taking the keyboard focus, and the proportional
  # set size of each process at idle, with no notes (the floor) and with
  # 10,000 and 100,000 organized notes.
  notebook_10000
  notebook_of 100000
  export PENWICK_BIN="$PWD/build/src/app/penwick"
  for notebook in "" "$scratch/notebook-10000.sqlite" "$scratch/notebook-100000.sqlite"; do
    echo "app start-up and idle memory, ${notebook:+$(basename "$notebook" .sqlite)}${notebook:-no notes} (median of 5 runs, ms and MB)"
    (cd e2e && xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node measure-startup.js 5 $notebook)
  done
fi

if [[ "$what" == all || "$what" == workspace ]]; then
  # The workspace in the real window at 10,000 notes: theme changes and
  # boundary drags.
  notebook_10000
  (cd e2e && PENWICK_BIN="$PWD/../build/src/app/penwick" xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- \
    node measure-workspace.js "$scratch/notebook-10000.sqlite" 3)
fi

if [[ "$what" == all || "$what" == window ]]; then window_benchmarks; fi
