#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${BUILD_DIR:-build}
# Tests that run two polling processes are marked RUN_SERIAL; the rest run
# side by side.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
