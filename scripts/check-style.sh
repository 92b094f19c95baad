#!/usr/bin/env bash
# Fails when C++ sources drift from .clang-format or the page from its ESLint
# and Prettier rules.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' \
  'fuzz/*.cpp' 'tools/*.cpp')
clang-format --dry-run --Werror "${sources[@]}"
(cd ui && npm run --silent lint)
