#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes each from its seed
# corpus in fuzz/corpus/TARGET (a copy: the seeds stay as they are).
#
#   scripts/fuzz.sh [TARGET...]      every fuzz/*_fuzz.cpp when none is named
#
#   FUZZ_SECONDS   how long each target runs (default 60)
#   FUZZ_RUNS      a number of runs per target instead, for a campaign
#   FUZZ_JOBS      targets fuzzed at the same time (default 1)
#   FUZZ_KEEP      a directory that keeps each target's grown corpus and
#                  its whole log, TARGET/ and TARGET.log (default: none)
#
# Each target has its own -max_len (below). Inputs that crash are written
# to fuzz/crashes/; once the fault is mended, add the input to
# fuzz/corpus/TARGET as regression-WHAT, where every later run and the
# test suite (FuzzCorpus.TARGET) run it again.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
for p in clang libclang-rt-14-dev cmake make libgtest-dev libgmock-dev \
         libpng-dev libusb-1.0-0-dev pkg-config; do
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

# The longest input of each target. A variable file may be read whole (the
# range of its 16-bit length and a little more); a conversation gets 4 KB,
# room for several variables, a backup's three parts and every resent copy
# (the wire costs each run some tenths of a microsecond a byte, so inputs
# of tens of kilobytes would slow a campaign tenfold; bodies longer than
# that are the unit tests' part).
declare -A max_len=([kestrum_fuzz]=4096 [calcsim_fuzz]=4096
                    [varfile_fuzz]=70000 [varlow_fuzz]=4096)

build=${FUZZ_BUILD_DIR:-build-fuzz}
CXX=clang++ cmake -S . -B "$build" -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//')
fi
cmake --build "$build" -j "$(nproc)" --target $targets
mkdir -p fuzz/crashes
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

fuzz_one() {
  local t=$1 corpus
  if [ -n "${FUZZ_KEEP:-}" ]; then
    corpus=$FUZZ_KEEP/${t%_fuzz}
    mkdir -p "$corpus"
  else
    corpus=$logs/${t%_fuzz}
    mkdir -p "$corpus"
  fi
  cp fuzz/corpus/"${t%_fuzz}"/* "$corpus"/
  local limit=(-max_total_time="${FUZZ_SECONDS:-60}")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  # A run that takes seconds is a wait that does not end: report it.
  "$build/fuzz/$t" "${limit[@]}" -max_len="${max_len[$t]:-70000}" \
    -timeout=30 -artifact_prefix="$PWD/fuzz/crashes/$t-" \
    -print_final_stats=1 "$corpus" >"$logs/$t.log" 2>&1 || true
  [ -n "${FUZZ_KEEP:-}" ] && cp "$logs/$t.log" "$FUZZ_KEEP/$t.log"
  return 0
}

running=0
for t in $targets; do
  if [ -n "${FUZZ_RUNS:-}" ]; then how="$FUZZ_RUNS runs"; else how="${FUZZ_SECONDS:-60} s"; fi
  echo "== fuzzing $t (-max_len=${max_len[$t]:-70000}, $how)"
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "${FUZZ_JOBS:-1}" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for t in $targets; do
  echo "== $t"
  grep -E "^(Done [0-9]+ runs|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|==[0-9]+==|SUMMARY|artifact_prefix)" \
    "$logs/$t.log" || true
  if ls fuzz/crashes/"$t"-* >/dev/null 2>&1 || ! grep -q '^Done [0-9]* runs' "$logs/$t.log"; then
    echo "$t: crash inputs in fuzz/crashes/ (the log: ${FUZZ_KEEP:-the run above})"
    failed=1
  fi
done
exit $failed
