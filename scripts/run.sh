#!/usr/bin/env bash
# Installs what is missing, builds Quillnest, adds it to the application menu
# for this user and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
PENWICK_AUTOMATION=OFF scripts/build.sh
scripts/install-desktop-entry.sh build/src/app/penwick
exec build/src/app/penwick "$@"
