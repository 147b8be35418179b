#!/usr/bin/env bash
# Installs what the app needs, builds only the app (release, with its page) into build-release/ and starts it.
# The test build in build/ is left alone, so switching between the two rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Checking the Debian packages the app needs (apt installs the missing ones)…"
bash scripts/install-deps.sh
bash scripts/build-app.sh
echo "Starting Pelko (build-release/pelko${*:+ $*})."
exec ./build-release/pelko "$@"
