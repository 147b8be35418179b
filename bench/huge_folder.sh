#!/usr/bin/env bash
# A huge folder opened in the explorer of the real window (test build), beside the same listing in a bare WebKitGTK
# page. The app: a folder of ENTRIES entries (default 300,000) expanded with a click as a user would: the time to
# its first row shown and to all its rows in place, the longest gap of the page's main thread and between two frames
# meanwhile, and WebDriver clicks on another folder's row while it fills (each timed until dispatched). The native
# listing alone: `project_list_dir` of that folder, as the command runs it (three runs). The reference: a bare
# WebKitGTK page painted as the app paints (without GL), given the same listing as one JSON text: fetched, parsed
# with JSON.parse and its first 100 rows drawn, the rest as boxes of their height, with the same watch of its main
# thread. Goals: the first rows within a second, the page never held more than 0.1 s while the folder fills.
#   ENTRIES=300000 bash bench/huge_folder.sh [build folder]   (default build/, a test build: PELKO_TEST_BUILD=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build}")
[ -x "$build/tests/pelko_tests" ] || { echo "no test build in $build (PELKO_TEST_BUILD=ON bash scripts/build.sh)" >&2; exit 2; }
entries=${ENTRIES:-300000}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
driver=$(build_driver bench_project_panel "$build")

print_load
echo "goals: first rows within 1 s; no gap of the page over 100 ms while the folder fills"
mkdir -p "$scratch/root/big"
python3 - "$scratch/root/big" "$entries" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    os.close(os.open(os.path.join(folder, "f%06d.txt" % i), os.O_CREAT | os.O_WRONLY, 0o644))
PY
for run in 1 2 3; do
  read -r ms count < <("$driver" list "$scratch/root" big)
  echo "native listing, run $run: $ms ms for $count entries"
done
BENCH_PRINT_RESULT=1 "$driver" list "$scratch/root" big | tail -n 1 >"$scratch/listing.json"
cc -O2 -o "$scratch/bare_listing" bench/bare_listing.c $(pkg-config --cflags --libs webkit2gtk-4.1)
for run in 1 2; do
  echo "bare WebKitGTK page, run $run: $(BARE_NO_GL=1 xvfb-run -a "$scratch/bare_listing" "$scratch/listing.json" 2>/dev/null)"
  PELKO_BENCH_ENTRIES=$entries dbus-run-session -- bash scripts/with-test-services.sh "$build/tests/pelko_tests" \
    --gtest_also_run_disabled_tests --gtest_filter='PageHugeFolderFigures.*' 2>/dev/null |
    sed -n "s/^\[ HUGE \] /pelko window, run $run: /p"
done
print_load
