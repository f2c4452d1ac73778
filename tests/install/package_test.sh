#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary directory and checks
# it with dpkg-deb: its control fields, and that it holds the four programs
# and their manual pages under /usr.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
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
[ "$(basename "$deb")" = "varlow-kestrum_0.2_$arch.deb" ] ||
  fail "unexpected package file name $(basename "$deb")"

info=$(dpkg-deb --info "$deb") || fail "dpkg-deb --info failed"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = varlow-kestrum ] || fail "Package: $(field Package)"
[ "$(field Version)" = 0.2 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
grep -q "^ Description: send and receive TI-83 variables" <<<"$info" ||
  fail "no Description: $info"
depends=$(field Depends)
for library in libc6 libstdc++6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

contents=$(dpkg-deb --contents "$deb") || fail "dpkg-deb --contents failed"
for program in varlow kestrum calcsim linkprobe; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program\$" <<<"$contents" ||
    fail "the package lacks /usr/bin/$program: $contents"
  grep -Eq "^-rw-r--r-- .* \./usr/share/man/man1/$program\.1(\.gz)?\$" <<<"$contents" ||
    fail "the package lacks the manual page $program.1: $contents"
done
# Nothing of the tests or the build goes into the package.
if grep -Eq "_test|gtest|CMake" <<<"$contents"; then
  fail "the package holds more than the programs: $contents"
fi
# The programs it unpacks run.
dpkg-deb --extract "$deb" "$work/root"
for program in varlow kestrum calcsim linkprobe; do
  version=$("$work/root/usr/bin/$program" --version) ||
    fail "the packaged $program --version exited with $?"
  [ "$version" = "$program 0.2" ] || fail "the packaged $program said: $version"
done
echo "$(basename "$deb"): OK"
echo "$info"
