#!/usr/bin/env bash
# The chat pane's streaming and long-transcript benchmark in Debian's Chromium and in WebKitGTK (see README.md).
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -d node_modules ] || npm ci --no-audit --no-fund
# WebKitGTK needs a display: a virtual one when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" node bench/chat_stream.mjs
fi
node bench/chat_stream.mjs
