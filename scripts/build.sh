#!/usr/bin/env bash
# Builds the page and then everything native into build/ (Release with
# debug info). Called by run.sh and test.sh after setup.sh.
#
# This is the test build: the app accepts --automation, which the end-to-end
# tests need, and the updater's test hooks are on (endpoint, key and
# certificate authority from PENWICK_TEST_UPDATE_* variables).
# PENWICK_AUTOMATION=OFF makes a user's build (run.sh does) with neither;
# scripts/release.sh makes release builds without them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

(cd ui && npm run --silent build)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENWICK_BUILD_DESKTOP=ON -DPENWICK_BUILD_TESTS=ON \
  -DPENWICK_BUILD_BENCH=ON -DPENWICK_WERROR="${PENWICK_WERROR:-OFF}" \
  -DPENWICK_AUTOMATION="${PENWICK_AUTOMATION:-ON}" -DPENWICK_TEST_HOOKS="${PENWICK_AUTOMATION:-ON}" >/dev/null
cmake --build build -j "$jobs"
