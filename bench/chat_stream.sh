#!/usr/bin/env bash
# The chat pane's streaming and long-transcript benchmark in Debian's Chromium (see README.md).
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -d node_modules ] || npm ci --no-audit --no-fund
node bench/chat_stream.mjs
