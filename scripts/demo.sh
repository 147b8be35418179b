#!/usr/bin/env bash
# A look at the product's whole road on one machine, without the real service: the fake marketplace used by the
# tests (sample listings and accounts), the test relay, and a seller (bob's app without a window, a pelko-headless
# whose agent is a fake Claude Code that answers, edits a file and asks for an approval), then the app pointed at
# them in a profile of its own, with a sample project to lend. A development aid: the app itself has no demo mode.
# Everything stops when the app quits, when the script is interrupted, or even when it is killed outright (the
# kernel sends its children SIGTERM when it goes); the temporary folder it made goes with them.
#
#   bash scripts/demo.sh [--port N] [app arguments]      (port 8787 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
port=8787
if [[ "${1:-}" == "--port" ]]; then
  port="$2"
  shift 2
fi

# The app the run command builds (build-release/), built or brought up to date here with the seller's headless
# app beside it; never the test build.
echo "Checking the Debian packages the app needs (apt installs the missing ones)…"
bash scripts/install-deps.sh
bash scripts/build-app.sh pelko-headless
source scripts/node-env.sh >/dev/null
# Only the fixtures the demo starts: not the real agent CLIs nor the tests' other stand-ins.
echo "The demo runs three of the tests' fixtures on Node.js: the fake marketplace, the test relay and the fake agents" \
  "(their npm packages, a few MB, are fetched once)."
bash scripts/install-fixtures.sh marketplace relay agents

scratch="$(mktemp -d "${TMPDIR:-/tmp}/pelko-demo.XXXXXX")"
pids=()
cleanup() {
  # The app first, then the seller, then the marketplace: nothing sees a server vanish under it.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -- "-${pids[i]}" 2>/dev/null || kill "${pids[i]}" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits until the file holds a line matching the pattern, while the process lives (up to three minutes: the seller
# signs in and probes its agent first, which a busy machine slows down).
wait_for() {
  local file="$1" pattern="$2" pid="$3" what="$4"
  for _ in $(seq 1800); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$what did not start:" >&2
      cat "$file" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "$what did not answer within three minutes:" >&2
  cat "$file" >&2
  exit 1
}

# Each piece in a process group of its own, stopped with its children; --pdeathsig stops it if this script dies.
echo "Starting the fake marketplace on port $port…"
setsid setpriv --pdeathsig TERM node tests/fixtures/marketplace/server.js --port "$port" --detached --live-presence \
  </dev/null >"$scratch/marketplace.log" 2>&1 &
pids+=($!)
wait_for "$scratch/marketplace.log" '"url"' "${pids[-1]}" "The fake marketplace"
url="$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' "$scratch/marketplace.log" | head -n1)"

echo "Starting the relay and the seller (bob's app, with a fake Claude Code)…"
mkdir -p "$scratch/seller"
setsid setpriv --pdeathsig TERM dbus-run-session -- bash scripts/demo/seller.sh "$url" \
  "$PWD/build-release/pelko-headless" "$PWD/build-release/pelko" "$scratch/seller" \
  </dev/null >"$scratch/seller.log" 2>&1 &
pids+=($!)
wait_for "$scratch/seller.log" '^seller ready' "${pids[-1]}" "The seller"

# A project to lend the agent: the scenario edits its README.
project="$scratch/du-an-mau"
mkdir -p "$project/src"
printf '# Dự án mẫu\n\nXin chào thế giới\n' >"$project/README.md"
printf 'console.log("Xin chào");\n' >"$project/src/app.js"

cat <<TEXT

Pelko demo: the fake marketplace at $url, a relay and a seller (bob) are running.
  1. Sign in as the buyer alice@example.com / correct horse.
  2. Marketplace → "Claude Pro còn 54% Session 5h" (ready: bob's app serves it) → "Thuê ngay & Mở dự án".
  3. Open the sample project $project
     and send any message: the agent answers, edits README.md (a tool card with its diff) and asks to run a command.
  4. End the session, then review the order under "Đơn thuê của tôi".
The other listings are not ready (no seller app serves Codex CLI; one is paused). bob@example.com / hunter2
(second factor 123456) signs in as the seller. Logs: $scratch (removed at the end).
Quit the app (or press Ctrl+C here) to end the demo: everything it started stops.

TEXT

PELKO_API_URL="$url" PELKO_PROFILE="${PELKO_PROFILE:-demo}" setsid setpriv --pdeathsig TERM ./build-release/pelko "$@" &
pids+=($!)
wait "${pids[-1]}" || true
