#!/usr/bin/env bash
# Builds only the app (release, with its page) into build-release/: what scripts/run.sh and scripts/demo.sh start.
# The test build in build/ is left alone, so switching between the two rebuilds nothing. JOBS sets the number of
# parallel compiles (default: one per core). Extra arguments are further targets (scripts/demo.sh adds
# pelko-headless).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh
jobs="${JOBS:-$(nproc)}"
first=""
[[ -f build-release/build.ninja ]] || first=" (about half a minute the first time)"
echo "Configuring the release build in build-release/ with CMake${first}…"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TEST_BUILD=OFF -DPELKO_BUILD_TESTS=OFF \
  >/dev/null
echo "Building the app with $jobs parallel jobs (ninja's [done/total] counts the steps; the page is built with" \
  "npm on the way)…"
cmake --build build-release --target pelko "$@" -j"$jobs"
built="build-release/pelko"
for target in "$@"; do built+=" and build-release/$target"; done
echo "Built: $built"
