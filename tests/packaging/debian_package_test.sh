#!/usr/bin/env bash
# The desktop files and the Debian package, checked with Debian's own tools: the entry and the AppStream data
# validate, the package holds the app, its manual page, its desktop files and its icons (16 to 256 pixels and
# scalable) under /usr, its control fields and computed dependencies are right, apt can install it here, and lintian
# finds no error and no missing hardening. Then the per-user install: its entry starts the installed app with
# ~/.local/bin off PATH, and removing it leaves the home as it was.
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
  ./usr/share/metainfo/dev.pelko.desktop.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/dev.pelko.desktop.svg \
  ./usr/share/man/man1/pelko.1.gz ./usr/share/doc/pelko-desktop/copyright \
  ./usr/share/doc/pelko-desktop/changelog.gz; do
  grep -qx "$path" <<<"$contents" || fail "package lacks $path"
done
for size in 16 24 32 48 64 128 256; do
  grep -qx "./usr/share/icons/hicolor/${size}x${size}/apps/dev.pelko.desktop.png" <<<"$contents" ||
    fail "package lacks the ${size}x${size} icon"
done
if grep -Eq 'pelko-headless|pelko_tests|/usr/local|bench' <<<"$contents"; then fail "package holds development files"; fi

apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install the package"; }
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
cat "$work/lintian.log"
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro binary-without-manpage; do
  if grep -q " $tag " "$work/lintian.log"; then fail "lintian: $tag"; fi
done
echo "package ok: $(basename "$deb")"

# --- the per-user install, with PATH as a new user has it (no ~/.local/bin) ----------------------------------------
home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
as_new_user() { env -u PELKO_PREFIX -u XDG_DATA_HOME -u PELKO_PROFILE HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin "$@"; }
as_new_user bash "$src/scripts/install-user.sh" --build-dir "$build" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "install-user.sh"; }
grep -q "is not on your PATH" "$work/install.log" || fail "the install does not say ~/.local/bin is off PATH"
entry="$home/.local/share/applications/dev.pelko.desktop.desktop"
desktop-file-validate "$entry"
grep -qx "Exec=$home/.local/bin/pelko" "$entry" || fail "the entry's Exec: $(grep '^Exec=' "$entry")"
# Started the way a launcher starts it; without a display the app says so and ends, which shows it ran.
as_new_user env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$work/run" \
  gio launch "$entry" \
  >"$work/launch.log" 2>&1 || { cat "$work/launch.log"; fail "gio launch"; }
for _ in $(seq 600); do
  grep -q "Pelko cần một màn hình đồ họa" "$work/launch.log" && break
  sleep 0.1
done
grep -q "Pelko cần một màn hình đồ họa" "$work/launch.log" || { cat "$work/launch.log"; fail "the entry did not start the app"; }
as_new_user bash "$src/scripts/install-user.sh" --uninstall >/dev/null
# The app's own data folder (made when it started) is the user's: the uninstall leaves it, and the folders above it.
left=$(find "$home/.local" -mindepth 1 | grep -v "^$home/.local/share/Pelko" | grep -vx "$home/.local/share" || true)
[ -z "$left" ] || fail "the uninstall left: $left"
# Installed and removed again in a home that has nothing yet: every folder the install made goes with it.
rm -rf "$home" && mkdir -p "$home"
as_new_user bash "$src/scripts/install-user.sh" --build-dir "$build" >/dev/null 2>&1 || fail "install-user.sh again"
as_new_user bash "$src/scripts/install-user.sh" --uninstall >/dev/null
left=$(find "$home" -mindepth 1)
[ -z "$left" ] || fail "the uninstall left: $left"
echo "per-user install ok"
