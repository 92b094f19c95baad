#!/usr/bin/env bash
# Runs clang-tidy's fault-finding checks (.clang-tidy) over the C++ sources,
# using the compile commands of build/ (run after scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || { echo "tidy: build/compile_commands.json is missing; build first" >&2; exit 2; }
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
git ls-files -- 'src/*.cpp' | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet >"$log" 2>&1 || true
grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
if grep -q -E '(warning|error):' "$log"; then
  echo "tidy: clang-tidy found problems (above)" >&2
  exit 1
fi
echo "tidy: clean"
