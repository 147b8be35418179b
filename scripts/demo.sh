#!/usr/bin/env bash
# A look at the product on one machine, without the real service: starts the fake marketplace used by the tests
# (in the background, with its sample listings and accounts), then the app pointed at it in a profile of its own.
# A development aid: the app itself has no demo mode. The fake marketplace stops when the app quits; both end
# with this script, however it ends (even killed outright: the kernel sends them SIGTERM when it goes).
#
#   bash scripts/demo.sh [--port N] [app arguments]      (port 8787 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
port=8787
if [[ "${1:-}" == "--port" ]]; then
  port="$2"
  shift 2
fi

# The app the run command builds (build-release/), built or brought up to date here; never the test build.
bash scripts/install-deps.sh
bash scripts/build-app.sh
[[ -d tests/fixtures/marketplace/node_modules ]] || bash scripts/install-fixtures.sh

log="$(mktemp -d)/marketplace.log"
setsid setpriv --pdeathsig TERM node tests/fixtures/marketplace/server.js --port "$port" --detached \
  </dev/null >"$log" 2>&1 &
market=$!
trap 'kill "$market" 2>/dev/null || true' EXIT

# The fake prints one JSON line once it listens.
for _ in $(seq 100); do
  if grep -q '"url"' "$log"; then break; fi
  if ! kill -0 "$market" 2>/dev/null; then
    echo "The fake marketplace did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
url="$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' "$log" | head -n1)"
[[ -n "$url" ]] || { echo "The fake marketplace did not answer (log: $log)." >&2; exit 1; }

cat <<TEXT
Fake marketplace: $url (log: $log)
Sign in as a buyer:  alice@example.com / correct horse
         or a seller: bob@example.com / hunter2, second factor 123456
The app runs in the profile "demo"; quitting it stops the fake marketplace.
TEXT

PELKO_API_URL="$url" PELKO_PROFILE="${PELKO_PROFILE:-demo}" setpriv --pdeathsig TERM ./build-release/pelko "$@" &
app=$!
trap 'kill "$app" 2>/dev/null || true' INT TERM
wait "$app" || true
