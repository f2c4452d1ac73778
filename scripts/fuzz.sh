#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) on its seed corpus in fuzz/corpus/TARGET.
# Inputs that crash are written to fuzz/crashes/; add them to the corpus as
# regression cases once mended.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
for p in clang libclang-rt-14-dev cmake make libgtest-dev libgmock-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"
fi
build=${FUZZ_BUILD_DIR:-build-fuzz}
CXX=clang++ cmake -S . -B "$build" -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//')
cmake --build "$build" -j "$(nproc)" --target $targets
mkdir -p fuzz/crashes
for t in $targets; do
  corpus=$(mktemp -d)
  cp fuzz/corpus/"${t%_fuzz}"/* "$corpus"/
  echo "== fuzzing $t for ${FUZZ_SECONDS:-60} s"
  "$build/fuzz/$t" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=70000 \
    -artifact_prefix="$PWD/fuzz/crashes/$t-" -print_final_stats=1 "$corpus" 2>&1 |
    grep -E "^(#[0-9]+ *DONE|stat::number_of_executed_units|==|SUMMARY|artifact)" || true
  rm -rf "$corpus"
  if ls fuzz/crashes/"$t"-* >/dev/null 2>&1; then
    echo "$t: crash inputs in fuzz/crashes/"
    exit 1
  fi
done
