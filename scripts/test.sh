#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: once on the normal build,
# once more on a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails the test). SANITIZE=0 skips the second pass.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${BUILD_DIR:-build}
asan=${ASAN_BUILD_DIR:-build-asan}
sanitize=${SANITIZE:-1}

# The sanitizer build needs nothing from the first pass's tests: it is made
# meanwhile, at a lower priority so that the tests keep the processors they
# ask for, and its output follows theirs.
if [ "$sanitize" != 0 ]; then
  mkdir -p "$asan"
  (cmake -S . -B "$asan" -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    nice -n 10 cmake --build "$asan" -j "$(nproc)") >"$asan/build.log" 2>&1 &
  asan_build=$!
fi

# Tests that run two polling processes take two of ctest's processors each;
# the rest take one.
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?

if [ "$sanitize" != 0 ]; then
  build_status=0
  wait "$asan_build" || build_status=$?
  cat "$asan/build.log"
  if [ "$build_status" != 0 ]; then
    echo "test: the sanitizer build failed" >&2
    exit "$build_status"
  fi
  [ "$status" = 0 ] || exit "$status"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$asan" --output-on-failure -j "$(nproc)"
fi
exit "$status"
