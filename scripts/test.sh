#!/usr/bin/env bash
# Installs, builds and runs every test. First the source checks, which read only the sources and fail at once before
# anything is built: the wall between the modules (no include written with "..", no cycle in the includes or in the
# layers' declared lists, no include of a module or library that its layer does not name), the coroutine forms GCC 12
# miscompiles and capturing lambda coroutines, the format. Then the build, with warnings as errors (the tests too),
# the native suite under a private D-Bus session with a real gnome-keyring and a virtual display, clang-tidy on the
# app's sources, and the page's tests. The suites always all run; every result is printed at the end, and the script
# fails when any failed. A native test that skipped itself (no display, not root, a fixture missing) is named with its
# reason in the summary, never counted as passed; under CI (CI=true) a skipped test fails the run. Extra arguments go
# to ctest, e.g. `-R Probe`.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

echo "Checking the Debian packages the app and its tests need (apt installs the missing ones)…"
bash scripts/install-deps.sh test  # the checks' own tools (python3, clang-format) first
# The page's tools and the fixtures the native tests start run on this Node.js.
source scripts/node-env.sh

checks=0
echo "Source check 1/3: the includes between the modules (scripts/module-graph.py)…"
python3 scripts/module-graph.py >/dev/null || checks=$?
echo "Source check 2/3: the coroutine forms (scripts/check-coroutines.py)…"
python3 scripts/check-coroutines.py || checks=$?
echo "Source check 3/3: the C++ sources' format (scripts/check-format.sh, clang-format)…"
bash scripts/check-format.sh || checks=$?
if [ "$checks" -ne 0 ]; then
  echo
  echo "Source checks:             FAILED (status $checks); nothing was built"
  exit 1
fi

# The tests drive the window through WebDriver, which only a test build allows. The build installs what is missing.
PELKO_TEST_BUILD=ON PELKO_WERROR=ON JOBS=$jobs bash scripts/build.sh
# The benchmark drivers are compiled (not run), so that one the code has moved away from fails here.
echo "Compiling the benchmark drivers (not run)…"
cmake --build build --target bench_drivers -j"$jobs"
bash scripts/install-fixtures.sh


native=0
junit=build/Testing/native-junit.xml
rm -f "$junit"
echo "Running the native tests (ctest, $jobs at a time)…"
dbus-run-session -- bash scripts/with-test-services.sh \
  ctest --test-dir build --output-on-failure --output-junit "$PWD/$junit" -j"$jobs" --timeout 600 "$@" || native=$?
skipped_list=""
if [ -f "$junit" ]; then
  skipped_list=$(python3 scripts/skipped-tests.py "$junit") || true
else
  skipped_list="  (ctest wrote no report: which tests ran is unknown)"
fi
skipped_count=$(printf '%s' "$skipped_list" | grep -c . || true)

# clang-tidy's few checks (.clang-tidy) on src/, read as the build compiles it (a unity group once). A unit whose
# optional-access analysis spins past a minute is checked without that one check and named in the output.
tidy=0
echo "Running clang-tidy on src/…"
JOBS=$jobs CPU_LIMIT=60 python3 scripts/check-tidy.py build || tidy=$?

# Unit and component tests, then the browser scenarios (screenshots are left in ui/e2e/artifacts/).
vitest=0
e2e=0
if [ -f ui/package.json ]; then
  echo "Running the page's unit and component tests (vitest)…"
  (cd ui && npm test --silent) || vitest=$?
  echo "Running the page's browser scenarios (ui/e2e)…"
  (cd ui && npm run e2e --silent) || e2e=$?
fi

result() { [ "$1" -eq 0 ] && echo passed || echo "FAILED (status $1)"; }
echo
echo "Source checks:             $(result "$checks")"
if [ "$skipped_count" -eq 0 ]; then
  echo "Native tests (ctest):      $(result "$native")"
else
  skip_status="not run on this machine"
  [ "${CI:-}" = true ] && skip_status="FAILED: CI runs every test"
  echo "Native tests (ctest):      $(result "$native") but $skipped_count SKIPPED ($skip_status):"
  printf '%s\n' "$skipped_list"
fi
echo "clang-tidy (src/):         $(result "$tidy")"
echo "Page tests (vitest):       $(result "$vitest")"
echo "Browser scenarios (e2e):   $(result "$e2e")"
skips=0
[ "$skipped_count" -gt 0 ] && [ "${CI:-}" = true ] && skips=1
[ "$skips" -eq 0 ] && [ "$checks" -eq 0 ] && [ "$native" -eq 0 ] && [ "$tidy" -eq 0 ] && [ "$vitest" -eq 0 ] && [ "$e2e" -eq 0 ]
