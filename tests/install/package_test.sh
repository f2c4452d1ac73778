#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary directory and checks
# it with dpkg-deb: its control fields, that it holds the four programs,
# their manual pages compressed as Debian's are, the copyright file, the
# README, the examples and the SilverLink's udev rule, and nothing else.
#
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version_expected=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
fail() {
  echo "FAIL: $*" >&2
  echo "(kept $work)" >&2
  trap - EXIT
  exit 1
}
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
debs=("$work"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $work"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "varlow-kestrum_${version_expected}_$arch.deb" ] ||
  fail "unexpected package file name $(basename "$deb")"

info=$(dpkg-deb --info "$deb") || fail "dpkg-deb --info failed"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = varlow-kestrum ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version_expected" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
grep -q "^ Description: send and receive TI-83 variables" <<<"$info" ||
  fail "no Description: $info"
depends=$(field Depends)
# libpng: kestrum writes its screenshots and pictures as PNG files; libusb
# reaches the SilverLink.
for library in libc6 libstdc++6 libpng16-16 libusb-1.0-0; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

contents=$(dpkg-deb --contents "$deb") || fail "dpkg-deb --contents failed"
for program in varlow kestrum calcsim linkprobe; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program\$" <<<"$contents" ||
    fail "the package lacks /usr/bin/$program: $contents"
  grep -Eq "^-rw-r--r-- .* \./usr/share/man/man1/$program\.1\.gz\$" <<<"$contents" ||
    fail "the package lacks the manual page $program.1.gz: $contents"
done
rule=usr/lib/udev/rules.d/60-silverlink.rules
grep -Eq "^-rw-r--r-- .* \./$rule\$" <<<"$contents" ||
  fail "the package lacks the udev rule /$rule: $contents"
doc=usr/share/doc/varlow-kestrum
documents=(copyright README.md.gz cable.svg)
for name in $(cd "$source/examples" && ls); do documents+=("examples/$name"); done
for name in "${documents[@]}"; do
  grep -Eq "^-rw-r--r-- .* \./$doc/$name\$" <<<"$contents" ||
    fail "the package lacks /$doc/$name: $contents"
done
# Nothing of the tests or the build goes into the package: files under
# /usr/bin, /usr/share/man/man1 and the documentation, each one listed.
files=$(grep -E '^-' <<<"$contents" | sed 's/.* \.\///' | sort)
expected=$(
  for program in varlow kestrum calcsim linkprobe; do
    echo "usr/bin/$program"
    echo "usr/share/man/man1/$program.1.gz"
  done
  for name in "${documents[@]}"; do echo "$doc/$name"; done
  echo "$rule"
)
[ "$files" = "$(sort <<<"$expected")" ] ||
  fail "the package holds other files: $(diff <(echo "$files") <(sort <<<"$expected"))"
# What it unpacks: the documents as they are in the source, each compressed
# one with gzip -9n (no file name, no time stamp), and programs that run.
dpkg-deb --extract "$deb" "$work/root"
compressed_as_debian() {
  # The gzip header: flags (no FNAME, 0x08) and a modification time of 0.
  local header
  header=$(od -An -tu1 -j3 -N5 "$1" | tr -s ' ')
  [ "$header" = " 0 0 0 0 0" ] || fail "$1 was not compressed with gzip -9n: $header"
  gzip -dc "$1" | cmp -s - "$2" || fail "$1 is not $2 compressed"
}
for program in varlow kestrum calcsim linkprobe; do
  compressed_as_debian "$work/root/usr/share/man/man1/$program.1.gz" \
    "$build/man/$program.1"
done
compressed_as_debian "$work/root/$doc/README.md.gz" "$source/README.md"
cmp -s "$work/root/$doc/copyright" "$source/LICENSE" ||
  fail "/$doc/copyright is not LICENSE"
cmp -s "$work/root/$rule" "$source/udev/60-silverlink.rules" ||
  fail "/$rule is not udev/60-silverlink.rules"
cmp -s "$work/root/$doc/cable.svg" "$source/docs/cable.svg" ||
  fail "/$doc/cable.svg is not docs/cable.svg"
for name in $(cd "$source/examples" && ls); do
  cmp -s "$work/root/$doc/examples/$name" "$source/examples/$name" ||
    fail "/$doc/examples/$name is not examples/$name"
done
for program in varlow kestrum calcsim linkprobe; do
  version=$("$work/root/usr/bin/$program" --version) ||
    fail "the packaged $program --version exited with $?"
  [ "$version" = "$program $version_expected" ] || fail "the packaged $program said: $version"
done
echo "$(basename "$deb"): OK"
echo "$info"
