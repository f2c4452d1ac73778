#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that the programs,
# their compressed manual pages, the documentation and the examples are
# where Linux users look for them, and runs the installed programs end to
# end over a virtual cable: varlow sends the installed example HELLO.83P to
# calcsim, calcsim sends it back to kestrum, and the file must come back
# byte for byte.
#
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version_expected=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
prefix=$work/prefix
# The programs started in the background, stopped at every ending: with
# the tests' long limits they would go on for minutes beside other tests.
stop_started() {
  kill ${calc:-} ${receiver:-} 2>/dev/null || true
}
fail() {
  echo "FAIL: $*" >&2
  echo "(kept $work)" >&2
  trap stop_started EXIT
  exit 1
}
trap 'stop_started; rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"

for program in varlow kestrum calcsim linkprobe; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is missing"
  page=$prefix/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "$page is missing"
  gzip -dc "$page" | cmp -s - "$build/man/$program.1" ||
    fail "$page is not $build/man/$program.1 compressed"
  version=$("$prefix/bin/$program" --version) ||
    fail "$program --version exited with $?"
  [ "$version" = "$program $version_expected" ] || fail "$program --version said: $version"
  # Taken whole before it is searched: grep -q stops reading at its first
  # match, and a help text longer than one write would then end in SIGPIPE.
  help=$("$prefix/bin/$program" --help) || fail "$program --help exited with $?"
  grep -q "^Usage\|^usage" <<<"$help" || fail "$program --help shows no usage"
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

# The documentation: the licence as the copyright file, the README
# compressed, the drawing of the cable, and the examples, all of them and
# nothing else (no filler file of the tests).
doc=$prefix/share/doc/varlow-kestrum
cmp -s "$doc/copyright" "$source/LICENSE" || fail "$doc/copyright is not LICENSE"
grep -q "^MIT License" "$doc/copyright" || fail "$doc/copyright is not the MIT licence"
gzip -dc "$doc/README.md.gz" | cmp -s - "$source/README.md" ||
  fail "$doc/README.md.gz is not README.md compressed"
cmp -s "$doc/cable.svg" "$source/docs/cable.svg" || fail "$doc/cable.svg differs"
installed=$(cd "$doc/examples" && ls)
shipped=$(cd "$source/examples" && ls)
[ "$installed" = "$shipped" ] ||
  fail "installed examples: $installed; the source's: $shipped"
for name in $shipped; do
  cmp -s "$doc/examples/$name" "$source/examples/$name" ||
    fail "$doc/examples/$name differs"
done
# The SilverLink's udev rule, where a user copies it from to
# /etc/udev/rules.d.
rule=$prefix/lib/udev/rules.d/60-silverlink.rules
cmp -s "$rule" "$source/udev/60-silverlink.rules" ||
  fail "$rule is missing or is not udev/60-silverlink.rules"
fillers=$(find "$prefix" -name 'FILLER-*')
[ -z "$fillers" ] || fail "a filler file was installed: $fillers"

# End to end with the installed programs and example only, with the
# settings that every test of two programs gives them (tests/support/
# process.h): the long receive limit, the long turnaround and calcsim's
# long silence, so that a loaded machine that holds one end back cannot
# make the other time out, or leave both waiting on each other.
export LINK_TEST_LIMIT_TICKS=10923 LINK_TEST_TURNAROUND_MS=50
silence=600
cable=$work/cable
mkdir -p "$work/memory" "$work/send" "$work/received"
cp "$doc/examples/HELLO.83P" "$work/send/"
"$prefix/bin/calcsim" receive --cable "$cable" --dir "$work/memory" \
  --silence "$silence" >"$work/calcsim-receive.log" 2>&1 &
calc=$!
(cd "$work/send" && LINK_CABLE=virtual:$cable "$prefix/bin/varlow" HELLO.83P \
  >"$work/varlow.out" 2>"$work/varlow.err") || fail "varlow exited with $?"
wait "$calc" || fail "calcsim receive exited with $?: $(cat "$work/calcsim-receive.log")"
printf 'Varlow v%s by the varlow and kestrum developers\n\nUsing Port 0x378.\nSending HELLO.83P ...OK\n\n Done.\n\n' "$version_expected" \
  >"$work/varlow.expected"
cmp -s "$work/varlow.out" "$work/varlow.expected" ||
  fail "varlow printed: $(cat -A "$work/varlow.out")"
[ ! -s "$work/varlow.err" ] || fail "varlow wrote on stderr: $(cat "$work/varlow.err")"
stored=$work/memory/05-48454C4C4F000000.83v
cmp "$stored" "$source/examples/HELLO.83P" || fail "calcsim stored something else"

(cd "$work/received" && LINK_CABLE=virtual:$cable "$prefix/bin/kestrum" \
  >"$work/kestrum.out" 2>&1) &
receiver=$!
"$prefix/bin/calcsim" send --cable "$cable" --silence "$silence" "$stored" \
  >"$work/calcsim-send.log" 2>&1 ||
  fail "calcsim send exited with $?: $(cat "$work/calcsim-send.log")"
wait "$receiver" || fail "kestrum exited with $?: $(cat "$work/kestrum.out")"
cmp "$work/received/HELLO.83P" "$source/examples/HELLO.83P" ||
  fail "kestrum stored something else"
echo "installed programs, manual pages, documentation and examples: OK"
