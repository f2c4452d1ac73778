#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: once on the normal build,
# once more on a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails the test). SANITIZE=0 skips the second pass.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${BUILD_DIR:-build}
# Tests that run two polling processes are marked RUN_SERIAL; the rest run
# side by side.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

if [ "${SANITIZE:-1}" != 0 ]; then
  asan=${ASAN_BUILD_DIR:-build-asan}
  cmake -S . -B "$asan" -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$asan" -j "$(nproc)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$asan" --output-on-failure -j "$(nproc)"
fi
