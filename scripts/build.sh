#!/usr/bin/env bash
# Installs what the build and the tests need and builds everything into build/ (the page and the tests
# included). JOBS sets the number of parallel compiles (default: one per core); PELKO_WERROR=ON (the test command's
# setting) makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
source scripts/node-env.sh
first=""
[[ -f build/build.ninja ]] || first=" (about half a minute the first time)"
echo "Configuring the build in build/ with CMake${first}…"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DPELKO_TEST_BUILD="${PELKO_TEST_BUILD:-OFF}" -DPELKO_WERROR="${PELKO_WERROR:-OFF}" >/dev/null
echo "Building the app, its page and the tests with ${JOBS:-$(nproc)} parallel jobs (ninja's [done/total] counts the" \
  "steps)…"
cmake --build build -j"${JOBS:-$(nproc)}"
