#!/usr/bin/env bash
# The round trip, with no hardware: varlow sends the example files, and the
# filler backup and graph database of tests/data, over a virtual cable to
# the simulated calculator; the simulated calculator sends them back to
# kestrum in a fresh directory; every file must come back byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
bin=$top/${BUILD_DIR:-build}
work=$(mktemp -d "${TMPDIR:-/tmp}/roundtrip.XXXXXX")
cable=$work/cable
mkdir -p "$work/send" "$work/memory" "$work/received"

# Setting up and building, shown as it goes: on a terminal one line that
# counts up, elsewhere a line at each quarter. The whole output is shown
# only if it fails.
echo "== 0. setting up and building into ${BUILD_DIR:-build}/"
show_building() {
  local line percent shown=-1
  while IFS= read -r line; do
    case $line in
      Installing*) echo "  $line" ;;
      "["*"%]"*)
        percent=${line#[}
        percent=${percent%%%]*}
        percent=${percent// /}
        if [ -t 1 ]; then
          printf '\r  building: %3d%%' "$percent"
        elif [ $((percent / 25)) -gt "$shown" ]; then
          shown=$((percent / 25))
          echo "  building: $percent%"
        fi
        ;;
    esac
  done
  if [ -t 1 ]; then printf '\r  building: done\n'; fi
}
if ! scripts/setup.sh 2>&1 | tee "$work/setup.log" | show_building; then
  echo "  setting up or building failed:"
  cat "$work/setup.log"
  exit 1
fi

# What crossed the cable, as the simulated calculator logged it.
show_cable() {
  echo "  -- on the cable, as the calculator saw it:"
  sed 's/^calcsim: /     /' "$1"
}

# Each file sent, and the name it comes back under: the examples under
# their own, the filler files of tests/data under theirs less FILLER-.
sent=(examples/*.83? tests/data/FILLER-*.83?)
cp "${sent[@]}" "$work/send/"

echo
echo "== 1. varlow sends examples/*.83? and tests/data/FILLER-*.83? to the simulated calculator"
"$bin/calcsim/calcsim" receive --cable "$cable" --dir "$work/memory" \
  >"$work/calc.log" &
calc=$!
(cd "$work/send" && LINK_CABLE=virtual:$cable "$bin/varlow/varlow" "*.83?")
wait "$calc"
show_cable "$work/calc.log"

echo
echo "== 2. the calculator sends its memory back to kestrum"
# A backup always ends a transmission, so it goes in a second run.
ordinary=() backup=()
for f in "$work"/memory/*.83v; do
  case $(basename "$f") in 0F-*) backup+=("$f") ;; *) ordinary+=("$f") ;; esac
done
give_back() {
  (cd "$work/received" && LINK_CABLE=virtual:$cable "$bin/kestrum/kestrum") &
  local receiver=$!
  "$bin/calcsim/calcsim" send --cable "$cable" "$@" >"$work/calc.log"
  wait "$receiver"
  show_cable "$work/calc.log"
}
give_back "${ordinary[@]}"
give_back "${backup[@]}"

echo
echo "== 3. did every variable come back byte for byte?"
status=0
for f in "${sent[@]}"; do
  name=$(basename "$f")
  back=${name#FILLER-}
  as=""
  [ "$back" = "$name" ] || as=", back as $back"
  if cmp -s "$f" "$work/received/$back"; then
    echo "  $name: identical ($(stat -c %s "$f") bytes$as)"
  else
    echo "  $name: DIFFERENT$as"
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "Round trip OK: every variable came back byte for byte."
  rm -rf "$work"
else
  echo "Round trip FAILED; the files are kept in $work"
fi
exit $status
