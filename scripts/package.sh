#!/usr/bin/env bash
# Builds the Debian package of the app in release mode: build-release/pelko-desktop_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/node-env.sh
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TEST_BUILD=OFF -DPELKO_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target pelko pelko-deb-docs
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/pelko-desktop_*.deb
