#!/usr/bin/env bash
# Round trip of one tool call, from the agent's MCP request through the bridge process, the seller's bridge server,
# both relay connections (the Node test relay on loopback) and the Noise channel to the buyer's read_file tool and
# back, beside a bare loopback websocket round trip. Builds an optimised copy of the core in build-bench/ first.
#
#   bash bench/tool_roundtrip.sh [calls]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
calls="${1:-1000}"
driver=$(build_driver bench_tool_roundtrip)
bridge=$(build_driver pelko-headless build-bench)
bash scripts/install-fixtures.sh

# The relay ends when its standard input (fd 3 here) closes, that is when this script exits.
reports=$(mktemp)
trap 'rm -f "$reports"' EXIT
exec 3> >(exec node tests/fixtures/relay/relay.js >"$reports")
for _ in $(seq 100); do
  port=$(sed -n 's/.*"event":"listening","port":\([0-9]*\).*/\1/p' "$reports")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the test relay did not start" >&2; exit 1; }

"$driver" "$port" "$bridge" "$calls"
