#!/usr/bin/env bash
# Installs the npm packages of the test fixtures (fake servers, fake agents, MCP client) from their lock files.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh >/dev/null
for lock in $(find tests/fixtures -name package-lock.json -not -path '*/node_modules/*' 2>/dev/null | sort); do
  dir=$(dirname "$lock")
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$lock" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --silent)
  fi
done
