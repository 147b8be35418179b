#!/usr/bin/env bash
# The cost of starting a child process (platform::Child::spawn, which every git call, checkpoint, command and agent
# goes through) beside glibc's posix_spawn, at a 16 MiB and a 200 MiB heap, the two sides in turns; then 8 starts
# at once from 8 threads. Goal: at most 1.2x posix_spawn from start to reaped exit at both heap sizes, and for the
# starts at once.
#
#   bench/spawn.sh [rounds]              builds a Release driver in build-bench/ first
#   bench/spawn.sh [rounds] <build-dir>  uses the driver already built there (target bench_spawn)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
rounds=${1:-300}
driver=$(build_driver bench_spawn "${2:-}")
goal=1.2

print_load
echo "goal: at most ${goal}x posix_spawn"
for heap in 16 200; do
  out=$("$driver" "$heap" "$rounds" 8)
  grep -v '^ratios ' <<<"$out"
  read -r _ sequential parallel < <(grep '^ratios ' <<<"$out")
  printf '  goal at %s MiB: start to exit %s, at once %s\n' "$heap" "$(goal_verdict "$sequential" "$goal")" \
    "$(goal_verdict "$parallel" "$goal")"
done
print_load
