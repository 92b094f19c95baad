#!/usr/bin/env bash
# Installs what is missing, builds everything from scratch-safe state and runs
# every test: style checks, C++ unit tests, the page's tests against the real
# backend, a bounded fuzzing run, the end-to-end tests in the real window and a
# release build with its packages.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==> %s\n' "$*"; }

step "setup"
scripts/setup.sh

step "style: C++ (clang-format) and page (ESLint, Prettier)"
scripts/check-style.sh

step "build"
PENWICK_WERROR=ON scripts/build.sh

step "static checks: C++ (clang-tidy)"
scripts/tidy.sh

step "C++ tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

step "page tests (against penwick-cli)"
(cd ui && PENWICK_CLI="$PWD/../build/src/cli/penwick-cli" npm test --silent)

step "fuzzing (bounded)"
scripts/fuzz.sh

step "end-to-end tests (real window under Xvfb)"
PENWICK_BIN=build/src/app/penwick e2e/run.sh

step "release packages (a release build, signed with a throwaway key)"
scripts/test-release.sh

step "all tests passed"
