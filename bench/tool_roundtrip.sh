#!/usr/bin/env bash
# Round trip of one tool call, from the agent's MCP request through the bridge process, the seller's bridge server,
# the seller session engine's loop, both relay connections (the Node test relay on loopback) and the Noise channel
# to the buyer's read_file tool and back, beside a bare loopback websocket round trip. Builds an optimised copy of
# the core in build-bench/ first, or uses the given build folder.
#
#   bash bench/tool_roundtrip.sh [calls] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
calls="${1:-1000}"
driver=$(build_driver bench_tool_roundtrip "${2:-}")
bridge=$(build_driver pelko-headless "${2:-build-bench}")
start_test_relay

"$driver" "$relay_port" "$bridge" "$calls" "$relay_pid"
