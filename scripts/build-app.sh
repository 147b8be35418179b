#!/usr/bin/env bash
# Builds only the app (release, with its page) into build-release/: what scripts/run.sh and scripts/demo.sh start.
# The test build in build/ is left alone, so switching between the two rebuilds nothing. JOBS sets the number of
# parallel compiles (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TEST_BUILD=OFF -DPELKO_BUILD_TESTS=OFF \
  >/dev/null
cmake --build build-release --target pelko -j"${JOBS:-$(nproc)}"
