#!/usr/bin/env bash
# Installs Pelko for the current user under ~/.local (or $PELKO_PREFIX), where the app can update itself, and makes
# it known to the desktop's launcher: the executable stripped as the package's is, and a desktop entry that names it
# by its full path (the launcher finds it even when ~/.local/bin is not on PATH). `--uninstall` removes exactly the
# files an install put there, and the folders it created once they are empty. `--build-dir DIR` installs what DIR
# already holds instead of building the release.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${PELKO_PREFIX:-$HOME/.local}"
manifest="$prefix/share/pelko-desktop/install-manifest.txt"
mode=install build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) mode=uninstall ;;
    --build-dir) build="$2"; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--uninstall]" >&2; exit 2 ;;
  esac
  shift
done

refresh_desktop() {
  # Launchers watch the applications folder themselves; the icon theme's cache exists only where the theme has an
  # index, and GTK notices a changed folder by its time stamp.
  local icons="$prefix/share/icons/hicolor"
  if [ -d "$icons" ]; then
    touch "$icons"
    if [ -f "$icons/index.theme" ] && command -v gtk-update-icon-cache >/dev/null; then
      gtk-update-icon-cache -q -f -t "$icons" || true
    fi
  fi
}

if [ "$mode" = uninstall ]; then
  if [ ! -f "$manifest" ]; then
    echo "Pelko is not installed under $prefix (no $manifest)." >&2
    exit 1
  fi
  # Files first, then the folders the install created, deepest first, each only when it is empty.
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in file\ *) rm -f -- "${line#file }" ;; esac
  done <"$manifest"
  rm -f -- "$manifest"
  # The list of folders lives in one of them: read, then removed, before any folder is.
  dirs=$(grep '^dir ' "$manifest.dirs" 2>/dev/null | sed 's/^dir //' | sort -r || true)
  rm -f -- "$manifest.dirs"
  while IFS= read -r dir; do
    [ -n "$dir" ] && { rmdir -- "$dir" 2>/dev/null || true; }
  done <<<"$dirs"
  refresh_desktop
  echo "Pelko removed from $prefix."
  exit 0
fi

if [ -z "$build" ]; then
  bash scripts/install-deps.sh
  source scripts/node-env.sh
  build=build-release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TEST_BUILD=OFF -DPELKO_BUILD_TESTS=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target pelko pelko-deb-docs
fi

# Stage first, to learn which folders the install will create (only those are removed again).
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --strip >/dev/null
created=()
while IFS= read -r dir; do
  [ -e "$dir" ] || created+=("$dir")
done < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\.||' | sort)
mkdir -p "$(dirname "$manifest")"
[ -e "$(dirname "$manifest")" ] && created+=("$(dirname "$manifest")")

# Installing again over an install keeps the folders the first one created.
if [ -f "$manifest.dirs" ]; then
  while IFS= read -r line; do created+=("${line#dir }"); done < <(grep '^dir ' "$manifest.dirs")
fi

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
# CMake's manifest has no line break after its last entry.
{ cat "$build/install_manifest.txt"; echo; } | sed '/^$/d; s/^/file /' >"$manifest"
printf '%s\n' "${created[@]}" | sort -u | sed 's/^/dir /' >"$manifest.dirs"

# The entry's Exec names the installed executable by its full path, quoted as desktop entries quote (the string's
# backslash escape, then the argument's quoting, and %% for a percent sign) when the path needs it.
entry="$prefix/share/applications/dev.pelko.desktop.desktop"
exe="$prefix/bin/pelko"
if [[ "$exe" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
  exec_line="Exec=$exe"
else
  quoted=${exe//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  quoted=${quoted//\`/\\\`}
  quoted=${quoted//\$/\\\$}
  quoted=${quoted//%/%%}
  quoted=${quoted//\\/\\\\}
  exec_line="Exec=\"$quoted\""
fi
rewritten=$(mktemp "$entry.XXXXXX")
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in Exec=*) printf '%s\n' "$exec_line" ;; *) printf '%s\n' "$line" ;; esac
done <"$entry" >"$rewritten"
chmod 644 "$rewritten"
mv -f "$rewritten" "$entry"
refresh_desktop
echo "Pelko installed: $prefix/bin/pelko (start it from your desktop's launcher)."
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "Note: $prefix/bin is not on your PATH: the launcher starts Pelko all the same; add it to PATH to type pelko." ;;
esac
