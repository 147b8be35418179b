#!/usr/bin/env bash
# The terminal's floods in the real window (test build): `seq 1 2000000`, `yes | head -c 50000000`, a 50 MB line and
# 32 MB of random bytes (as `cat` of a binary file), typed into the workspace's terminal as a user would. For each,
# the time from Enter to its last line shown, the longest wait of a script call meanwhile (the window's main loop and
# the page answering: before the output was bounded where it is made, one such call waited 110 s and the app and the
# page grew to 1.2 GB each), and the resident memory of the app and of the page's process before and after, with
# both peaks. Reference: the same commands' output through the app's own output path alone, `bash bench/terminal.sh`
# (the native side's share).
# Goals: each flood ends within seconds, no script call waits more than a second, and the page stays within a few
# hundred MB whatever the output.
#   bash bench/page_flood.sh [build folder]      (default build/, a test build: PELKO_TEST_BUILD=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build}")
[ -x "$build/tests/pelko_tests" ] || { echo "no test build in $build (PELKO_TEST_BUILD=ON bash scripts/build.sh)" >&2; exit 2; }
print_load
echo "goals: each flood ends within seconds; no script call waits more than 1 s; the page within a few hundred MB"
dbus-run-session -- bash scripts/with-test-services.sh "$build/tests/pelko_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='PageFloodFigures.*' 2>/dev/null | sed -n 's/^\[ FLOOD \] //p'
print_load
