#!/usr/bin/env bash
# Builds and runs the benchmarks (medians of several runs, each beside a floor
# measured in the same run). Takes several minutes: it generates notebooks of
# up to 100,000 notes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target store_bench search_bench
build/bench/store_bench
build/bench/search_bench
