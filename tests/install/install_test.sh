#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that the programs and
# their manual pages are where Linux users look for them, and runs the
# installed programs end to end over a virtual cable: varlow sends
# HELLO.83P to calcsim, calcsim sends it back to kestrum, and the file must
# come back byte for byte.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
prefix=$work/prefix
fail() {
  echo "FAIL: $*" >&2
  echo "(kept $work)" >&2
  trap - EXIT
  exit 1
}
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"

for program in varlow kestrum calcsim linkprobe; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is missing"
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || fail "$page is missing"
  version=$("$prefix/bin/$program" --version) ||
    fail "$program --version exited with $?"
  [ "$version" = "$program 0.2" ] || fail "$program --version said: $version"
  "$prefix/bin/$program" --help | grep -q "^Usage\|^usage" ||
    fail "$program --help shows no usage"
  # man finds the page under the prefix and it has every section a user
  # looks for.
  if command -v man >/dev/null; then
    text=$(MANPAGER=cat MANWIDTH=80 man -M "$prefix/share/man" "$program" 2>&1) ||
      fail "man $program: $text"
    for section in NAME SYNOPSIS ENVIRONMENT "EXIT STATUS" EXAMPLES; do
      grep -q "^$section" <<<"$text" || fail "man $program has no $section"
    done
    for variable in LINK_CABLE LINK_TRACE; do
      grep -q "$variable" <<<"$text" || fail "man $program says nothing of $variable"
    done
  else
    echo "man is not installed; the pages were not rendered"
  fi
done

# End to end with the installed programs only.
cable=$work/cable
mkdir -p "$work/memory" "$work/send" "$work/received"
cp "$source/examples/HELLO.83P" "$work/send/"
"$prefix/bin/calcsim" receive --cable "$cable" --dir "$work/memory" \
  >"$work/calcsim-receive.log" 2>&1 &
calc=$!
(cd "$work/send" && LINK_CABLE=virtual:$cable "$prefix/bin/varlow" HELLO.83P \
  >"$work/varlow.out" 2>"$work/varlow.err") || fail "varlow exited with $?"
wait "$calc" || fail "calcsim receive exited with $?: $(cat "$work/calcsim-receive.log")"
printf 'Varlow v0.2 by the varlow and kestrum developers\n\nUsing Port 0x378.\nSending HELLO.83P ...OK\n\n Done.\n\n' \
  >"$work/varlow.expected"
cmp -s "$work/varlow.out" "$work/varlow.expected" ||
  fail "varlow printed: $(cat -A "$work/varlow.out")"
[ ! -s "$work/varlow.err" ] || fail "varlow wrote on stderr: $(cat "$work/varlow.err")"
stored=$work/memory/05-48454C4C4F000000.83v
cmp "$stored" "$source/examples/HELLO.83P" || fail "calcsim stored something else"

(cd "$work/received" && LINK_CABLE=virtual:$cable "$prefix/bin/kestrum" \
  >"$work/kestrum.out" 2>&1) &
receiver=$!
"$prefix/bin/calcsim" send --cable "$cable" "$stored" >"$work/calcsim-send.log" 2>&1 ||
  fail "calcsim send exited with $?: $(cat "$work/calcsim-send.log")"
wait "$receiver" || fail "kestrum exited with $?: $(cat "$work/kestrum.out")"
cmp "$work/received/HELLO.83P" "$source/examples/HELLO.83P" ||
  fail "kestrum stored something else"
echo "installed programs and manual pages: OK"
