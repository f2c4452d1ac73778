#!/usr/bin/env bash
# Builds the DOS programs and their unit tests with a DJGPP cross compiler
# (cmake/djgpp.cmake) and runs them in DOSBox without a window: the unit
# tests must pass; VARLOW.EXE without an argument prints its usage; on a
# file that is not a variable file it says so and ends with status 3;
# VARLOW.EXE and KESTRUM.EXE print their banners and "Using Port 0x378.",
# and go out stripped.
# DOSBox has no parallel port (0x379 reads 0x87 there), so the tests run on
# the in-process fake port and KESTRUM.EXE ends with "Timeout.".
#
# Needs i586-pc-msdosdjgpp-g++ on the PATH or under DJGPP_PREFIX, dosbox,
# and a DPMI host: CWSDPMI names CWSDPMI.EXE. Without them it prints one
# line that says what it skipped and why, and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."

triple=i586-pc-msdosdjgpp
missing=()
compiler=$(command -v "$triple-g++" || true)
if [ -z "$compiler" ] && [ -n "${DJGPP_PREFIX:-}" ]; then
  for dir in "$DJGPP_PREFIX/bin" "$DJGPP_PREFIX"; do
    if [ -x "$dir/$triple-g++" ]; then
      compiler=$dir/$triple-g++
      break
    fi
  done
fi
[ -n "$compiler" ] ||
  missing+=("no DJGPP cross compiler ($triple-g++ on the PATH or under DJGPP_PREFIX)")
command -v dosbox >/dev/null || missing+=("no dosbox")
[ -n "${CWSDPMI:-}" ] && [ -f "$CWSDPMI" ] ||
  missing+=("no DPMI host (CWSDPMI names no CWSDPMI.EXE)")
if [ ${#missing[@]} -gt 0 ]; then
  reasons=$(printf '%s, ' "${missing[@]}")
  echo "dos-test: skipped the DOS build and its tests in DOSBox: ${reasons%, }"
  exit 0
fi

build=${DOS_BUILD_DIR:-build-dos}
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/djgpp.cmake" \
  -DDJGPP_PREFIX="$(dirname "$(dirname "$compiler")")" >/dev/null
cmake --build "$build" -j "$jobs"

# Drive C of the emulator: the programs, the tests, the DPMI host, a file
# that is not a variable file, and a temporary directory.
drive=$(mktemp -d)
trap 'rm -rf "$drive"' EXIT
tests=(linktest varftest dospart varltest kesttest dosnames dossigs)
for program in varlow kestrum "${tests[@]}"; do
  found=$(find "$build" -name "$program.exe" -print -quit)
  [ -n "$found" ] || {
    echo "dos-test: the build made no $program.exe" >&2
    exit 1
  }
  cp "$found" "$drive/$program.exe"
done
cp "$CWSDPMI" "$drive/cwsdpmi.exe"
printf 'This is a text file, not a variable file.\r\n' >"$drive/notvar.txt"
mkdir "$drive/tmp"

# RUN.BAT runs each command with its standard output in NAME.OUT and its
# exit status in NAME.ST. IF ERRORLEVEL N holds for every N up to the
# status, so the last SET that runs leaves the status in ST. (A redirection
# on an IF line would empty the file even where the IF does not hold.)
run() {
  local name=$1
  shift
  printf '%s > %s.OUT\r\n' "$*" "$name"
  for status in $(seq 0 255); do
    printf 'IF ERRORLEVEL %d SET ST=%d\r\n' "$status" "$status"
  done
  printf 'ECHO %%ST%%>%s.ST\r\n' "$name"
}
{
  printf '@ECHO OFF\r\nSET TMPDIR=C:\\TMP\r\n'
  for test in "${tests[@]}"; do run "${test^^}" "${test^^}.EXE"; done
  run USAGE VARLOW.EXE
  run NOTVAR VARLOW.EXE NOTVAR.TXT
  run KESTRUM KESTRUM.EXE
} >"$drive/RUN.BAT"

cat >"$drive/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
memsize=31
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
MOUNT C "$drive"
C:
CALL RUN.BAT
EXIT
EOF
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout 900 dosbox -conf "$drive/dosbox.conf" -exit >"$drive/dosbox.log" 2>&1 ||
  true

# What DOS wrote, with its line ends made Unix ones.
output() { tr -d '\r' 2>/dev/null <"$drive/$1.OUT" || true; }
status() { tr -d '\r \n' 2>/dev/null <"$drive/$1.ST" || echo none; }

failures=0
fail() {
  echo "dos-test: FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_status() {
  local got
  got=$(status "$1")
  [ "$got" = "$2" ] || fail "$1 ended with status $got, not $2"
}
expect_text() {
  # The output is taken whole first: grep -q stops at its first match.
  grep -qF -- "$2" <<<"$(output "$1")" || fail "$1 printed no \"$2\""
}

# The version as CMakeLists.txt gives it to the banners.
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
banner_varlow="Varlow v$version by the varlow and kestrum developers"
banner_kestrum="Kestrum v$version by the varlow and kestrum developers"
port_line="Using Port 0x378."

# The programs go out stripped: no symbols and no debugging sections.
objdump=${compiler%g++}objdump
for program in varlow kestrum; do
  sections=$("$objdump" -h "$drive/$program.exe")
  symbols=$("$objdump" -t "$drive/$program.exe")
  if grep -q '\.debug' <<<"$sections" || ! grep -q '^no symbols' <<<"$symbols"; then
    fail "$program.exe is not stripped"
  fi
done

for test in "${tests[@]}"; do
  name=${test^^}
  output "$name" | sed "s/^/$name: /"
  expect_status "$name" 0
  grep -qE '^[0-9]+ passed, 0 failed' <<<"$(output "$name")" ||
    fail "$name printed no closing line without failures"
done

expect_status USAGE 2
expect_text USAGE "$banner_varlow"
expect_text USAGE "Usage: "
expect_text USAGE "<filename> [port]."

expect_status NOTVAR 3
expect_text NOTVAR "$banner_varlow"
expect_text NOTVAR "$port_line"
expect_text NOTVAR "Sending NOTVAR.TXT ... not a valid .83-file"

expect_status KESTRUM 1
expect_text KESTRUM "$banner_kestrum"
expect_text KESTRUM "$port_line"
expect_text KESTRUM "Timeout."

if [ "$failures" -ne 0 ]; then
  echo "dos-test: $failures checks failed; DOSBox said:" >&2
  cat "$drive/dosbox.log" >&2
  exit 1
fi
echo "dos-test: the DOS build passed its unit tests and its program checks in DOSBox"
