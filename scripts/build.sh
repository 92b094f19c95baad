#!/usr/bin/env bash
# Builds the page and then everything native into build/ (Release with
# debug info), as a development and test build: the updater's test hooks are
# on (scripts/release.sh makes release builds without them). Called by run.sh
# and test.sh after setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

(cd ui && npm run --silent build)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENWICK_BUILD_DESKTOP=ON -DPENWICK_BUILD_TESTS=ON \
  -DPENWICK_BUILD_BENCH=ON -DPENWICK_TEST_HOOKS=ON -DPENWICK_WERROR="${PENWICK_WERROR:-OFF}" >/dev/null
cmake --build build -j "$jobs"
