#!/usr/bin/env bash
# Installs, builds and runs every test: the native suite under a private D-Bus session with a real gnome-keyring
# and a virtual display, then the page's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests drive the window through WebDriver, which only a test build allows.
PELKO_TEST_BUILD=ON bash scripts/build.sh
bash scripts/install-fixtures.sh
dbus-run-session -- bash scripts/with-test-services.sh \
  ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
if [ -f ui/package.json ]; then
  # Unit and component tests, then the browser scenarios (screenshots are left in ui/e2e/artifacts/).
  (cd ui && npm test --silent && npm run e2e --silent)
fi
