#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for a bounded time from the committed seeds. Exits non-zero when a
# target finds a crash, a sanitizer report or a broken contract; the input
# that did it is left in the build folder's fuzz-artifacts.
#
#   PENWICK_FUZZ_BUILD_DIR  build folder (default: build-fuzz in the checkout)
#   PENWICK_FUZZ_SECONDS    time per target (default: 25)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PENWICK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${PENWICK_FUZZ_SECONDS:-25}"

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPENWICK_FUZZ=ON -DPENWICK_BUILD_TESTS=OFF -DPENWICK_BUILD_BENCH=OFF -DPENWICK_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_router fuzz_text fuzz_front_matter

run() {
  local target="$1"
  shift
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  local corpus="$build/fuzz-corpus/$target" artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz_$target: ${seconds}s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@" "$corpus" "$root/fuzz/corpus/$target"
}

# Every router call opens the database, and SQLite keeps caches between
# calls, so a leak scan after each input would cost most of the time; leaks
# are still reported when the run ends.
run router -detect_leaks=0
run text
run front_matter
