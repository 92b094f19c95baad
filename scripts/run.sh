#!/usr/bin/env bash
# Installs what is missing, builds Quillnest, adds it to the application menu
# for this user and starts it.
#
# The app is built into build-run/, a user's build without the test switches:
# scripts/test.sh rebuilds build/ as a test build, and the menu and log-on
# entries must never point at one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
(cd ui && npm run --silent build)
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENWICK_BUILD_DESKTOP=ON -DPENWICK_BUILD_TESTS=OFF \
  -DPENWICK_BUILD_BENCH=OFF -DPENWICK_FUZZ=OFF -DPENWICK_DEV_SERVER=OFF -DPENWICK_WERROR=OFF \
  -DPENWICK_AUTOMATION=OFF -DPENWICK_TEST_HOOKS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target penwick
scripts/install-desktop-entry.sh build-run/src/app/penwick
exec build-run/src/app/penwick "$@"
