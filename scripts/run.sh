#!/usr/bin/env bash
# Installs what the app needs, builds only the app (release, with its page) into build-release/ and starts it.
# The test build in build/ is left alone, so switching between the two rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TEST_BUILD=OFF -DPELKO_BUILD_TESTS=OFF \
  >/dev/null
cmake --build build-release --target pelko -j"${JOBS:-$(nproc)}"
exec ./build-release/pelko "$@"
