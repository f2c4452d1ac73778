#!/usr/bin/env bash
# The round trip, with no hardware: varlow sends the example files over a
# virtual cable to the simulated calculator; the simulated calculator sends
# them back to kestrum in a fresh directory; every file must come back byte
# for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
top=$(pwd)
bin=$top/${BUILD_DIR:-build}
work=$(mktemp -d "${TMPDIR:-/tmp}/roundtrip.XXXXXX")
cable=$work/cable
mkdir -p "$work/memory" "$work/received"

# What crossed the cable, as the simulated calculator logged it.
show_cable() {
  echo "  -- on the cable, as the calculator saw it:"
  sed 's/^calcsim: /     /' "$1"
}

echo "== 1. varlow sends examples/*.83? to the simulated calculator"
"$bin/calcsim/calcsim" receive --cable "$cable" --dir "$work/memory" \
  >"$work/calc.log" &
calc=$!
(cd examples && LINK_CABLE=virtual:$cable "$bin/varlow/varlow" "*.83?")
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
for f in examples/*.83?; do
  name=$(basename "$f")
  if cmp -s "$f" "$work/received/$name"; then
    echo "  $name: identical ($(stat -c %s "$f") bytes)"
  else
    echo "  $name: DIFFERENT"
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
