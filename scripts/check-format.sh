#!/usr/bin/env bash
# The C++ sources' format (.clang-format, clang-format 14).
#   bash scripts/check-format.sh           fails, naming the files, when a tracked source differs from its format
#   bash scripts/check-format.sh --apply   formats every tracked source in place
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null ||
  { echo "clang-format is missing ('bash scripts/install-deps.sh test' installs it)" >&2; exit 1; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
    | grep -v '^tests/fixtures/')
else
  # A copy without git (an exported tree, as scripts/fresh-debian.sh makes): the same sources, found on disk.
  mapfile -t files < <(find src tests bench \( -name '*.cpp' -o -name '*.hpp' \) -not -path 'tests/fixtures/*' \
    -not -path '*/node_modules/*' | LC_ALL=C sort)
fi
# Checking nothing is no pass.
[ ${#files[@]} -gt 0 ] || { echo "format check: no C++ sources found" >&2; exit 1; }

if [ "${1:-}" = "--apply" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -P "${JOBS:-$(nproc)}" -n 16 clang-format -i --style=file
  echo "formatted ${#files[@]} files"
  exit 0
fi

# One clang-format per file, JOBS (default: one per core) at a time; the files that differ are named in the order
# git lists them, as a check one after another would.
jobs="${JOBS:-$(nproc)}"
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$jobs" -n 16 sh -c \
  'for f; do clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || printf "%s\n" "$f"; done' sh |
  LC_ALL=C sort)
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "format them with: clang-format -i --style=file <file>   (or bash scripts/check-format.sh --apply)" >&2
  exit 1
fi
echo "format check: ${#files[@]} files formatted"
