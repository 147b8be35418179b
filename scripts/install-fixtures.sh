#!/usr/bin/env bash
# Installs the npm packages of the test fixtures (fake servers, fake agents, MCP client, the real agent CLIs) from
# their lock files, saying which and why before each download. Folders already up to date are skipped.
#
#   bash scripts/install-fixtures.sh                     every fixture folder (the test command)
#   bash scripts/install-fixtures.sh marketplace relay   only these folders of tests/fixtures/ (the demo)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh >/dev/null

if [ $# -gt 0 ]; then
  dirs=()
  for name in "$@"; do
    [ -f "tests/fixtures/$name/package-lock.json" ] || { echo "no fixture folder tests/fixtures/$name" >&2; exit 2; }
    dirs+=("tests/fixtures/$name")
  done
else
  mapfile -t dirs < <(find tests/fixtures -name package-lock.json -not -path '*/node_modules/*' -printf '%h\n' | sort)
fi

for dir in "${dirs[@]}"; do
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    what="$(sed -n 's/^  "description": "\(.*\)",\{0,1\}$/\1/p' "$dir/package.json" | head -n1)"
    size=""
    [ "$dir" = tests/fixtures/real-agents ] && size=" (about 750 MB with their native programs: a few minutes)"
    echo "Installing $dir's npm packages (npm ci): ${what:-a test fixture}${size}…"
    (cd "$dir" && npm ci --no-audit --no-fund --silent)
  fi
done
