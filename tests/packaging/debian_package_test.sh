#!/usr/bin/env bash
# The desktop files and the Debian package, checked with Debian's own tools: the entry and the AppStream data
# validate, the package holds the app and its desktop files under /usr, its control fields and computed
# dependencies are right, apt can install it here, and lintian finds no error.
# Arguments: the build folder (configured and built) and the source folder.
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$src/packaging/dev.pelko.desktop.desktop"
appstreamcli validate --no-net --pedantic "$src/packaging/dev.pelko.desktop.metainfo.xml"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb="$work/pelko-desktop_1.0.3_${arch}.deb"
[ -f "$deb" ] || fail "no $deb (made: $(ls "$work"))"

info=$(dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Section Maintainer Description)
echo "$info"
grep -qx "Package: pelko-desktop" <<<"$info" || fail "package name"
grep -qx "Version: 1.0.3" <<<"$info" || fail "version"
grep -qx "Architecture: $arch" <<<"$info" || fail "architecture"
grep -q "^Description: Pelko Desktop – AI CLI rental (buyer & seller)" <<<"$info" || fail "description"
depends=$(grep '^Depends:' <<<"$info")
# Computed from the executable's libraries, not listed by hand.
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libssl3 libcurl4 libre2-9 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
grep -q "git" <<<"$depends" || fail "Depends lacks git"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/pelko ./usr/share/applications/dev.pelko.desktop.desktop \
  ./usr/share/metainfo/dev.pelko.desktop.metainfo.xml ./usr/share/icons/hicolor/32x32/apps/dev.pelko.desktop.png \
  ./usr/share/icons/hicolor/128x128/apps/dev.pelko.desktop.png ./usr/share/doc/pelko-desktop/copyright \
  ./usr/share/doc/pelko-desktop/changelog.gz; do
  grep -qx "$path" <<<"$contents" || fail "package lacks $path"
done
if grep -Eq 'pelko-headless|pelko_tests|/usr/local|bench' <<<"$contents"; then fail "package holds development files"; fi

apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install the package"; }
lintian --fail-on error --suppress-tags binary-without-manpage "$deb" || fail "lintian"
echo "package ok: $(basename "$deb")"
