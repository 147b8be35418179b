#!/usr/bin/env bash
# The long soak of the window: runs the real-window soak tests (tests/desktop/page_soak_test.cpp: the 30,000-file
# expand, storms of commands, reloads and page-process restarts on a project of 130,000 files) and the rented
# session's road (sign-in, rent, approvals, tool cards, the checkpoint's diff, the end, the review, the wallet
# against the fake marketplace) over and over in the test build until the time is up, then prints crashes per
# hour, commands run and the app's peak memory. Every crash keeps its stacks: the app's core is read by gdb
# (`thread apply all bt`) into the output folder, beside the test's output with the app's log.
#   bash scripts/soak.sh [minutes] [build folder]      (default 120 minutes, build/)
# Environment: SOAK_OUT (output folder, default /tmp/pelko-soak.<time>), SOAK_ROUNDS (rounds of the storm test per
# run, default 20), SOAK_FILTER (the tests run, default the soak tests and the rented road).
set -uo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-120}
build=$(realpath "${2:-build}")
tests="$build/tests/pelko_tests"
app="$build/pelko"
[ -x "$tests" ] && [ -x "$app" ] || { echo "no test build in $build (PELKO_TEST_BUILD=ON bash scripts/build.sh)" >&2; exit 2; }
out=${SOAK_OUT:-/tmp/pelko-soak.$(date +%Y%m%d-%H%M%S)}
filter=${SOAK_FILTER:-PageSoak.*:PageSession.*}
mkdir -p "$out"
out=$(realpath "$out")

if [ -z "${PELKO_SOAK_INSIDE:-}" ]; then
  # The tests' private services (a display, a keyring, a session bus), once for the whole soak.
  exec env PELKO_SOAK_INSIDE=1 SOAK_OUT="$out" dbus-run-session -- bash scripts/with-test-services.sh \
    bash "$0" "$minutes" "$build"
fi

# A crashed app leaves its core in its working folder, the run's own.
ulimit -c unlimited
load() { cut -d' ' -f1-3 /proc/loadavg; }
start=$(date +%s)
end=$((start + minutes * 60))
runs=0 crashes=0 failures=0 commands=0 peak_mb=0 rounds=${SOAK_ROUNDS:-20}
echo "soak of $filter for $minutes min, $rounds storm rounds a run; output in $out; load $(load) on $(nproc) cores"
while [ "$(date +%s)" -lt "$end" ]; do
  runs=$((runs + 1))
  dir="$out/run-$runs"
  mkdir -p "$dir"
  (cd "$dir" && PELKO_SOAK_ROUNDS=$rounds PELKO_TEST_WATCHDOG_SECONDS=3600 \
    "$tests" --gtest_filter="$filter" >"$dir/output.txt" 2>&1)
  status=$?
  crashed=0
  for core in "$dir"/core*; do
    [ -e "$core" ] || continue
    crashed=1
    gdb -batch -q -ex "info threads" -ex "thread apply all bt 40" "$app" "$core" >"$core.stacks.txt" 2>&1
    rm -f "$core"
  done
  if grep -q "the app died\|pas panic" "$dir/output.txt"; then crashed=1; fi
  crashes=$((crashes + crashed))
  [ "$status" -ne 0 ] && [ "$crashed" -eq 0 ] && failures=$((failures + 1))
  while read -r n mb; do
    commands=$((commands + n))
    [ "$mb" -gt "$peak_mb" ] && peak_mb=$mb
  done < <(sed -n 's/.*\[ SOAK \] rounds [0-9]*, commands \([0-9]*\),.*peak RSS \([0-9]*\) MB.*/\1 \2/p' "$dir/output.txt")
  verdict=passed
  [ "$status" -ne 0 ] && verdict="FAILED (status $status)"
  [ "$crashed" -eq 1 ] && verdict="CRASHED (stacks in $dir)"
  echo "$(date +%H:%M:%S) run $runs: $verdict; load $(load)"
  [ "$status" -eq 0 ] && [ "$crashed" -eq 0 ] && rm -rf "$dir"
done
elapsed=$(($(date +%s) - start))
hours=$(awk -v s="$elapsed" 'BEGIN { printf "%.2f", s / 3600 }')
rate=$(awk -v c="$crashes" -v s="$elapsed" 'BEGIN { printf "%.2f", c * 3600 / s }')
echo "soak: $hours h, $runs runs, $crashes crashed ($rate crashes per hour), $failures failed otherwise," \
  "$commands storm commands, app peak RSS $peak_mb MB; load $(load) on $(nproc) cores"
[ "$crashes" -eq 0 ] && [ "$failures" -eq 0 ]
