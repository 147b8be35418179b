#!/usr/bin/env bash
# The local terminal's output path on floods: `seq 1 2000000` (15 MB), `yes | head -c 50000000` (25,000,000 lines),
# an endless line (`yes | tr -d '\n' | head -c 50000000`), and `cat` of a 64 MB one-line file and of 1,000,000 short
# lines. For each, the wall time, CPU time and peak memory of the app's side (reading the pipes, splitting lines,
# gathering them for the page, building the "local-term" events) and the events sent, beside the same output read by
# `cat` from a pipe, the two in turns over three runs. A run fails unless every line either reached an event or was
# counted as skipped. Goals: peak memory at most 16 MiB whatever the output, a wall time within 3x of cat's (the
# output ends about as fast as in a terminal), and at most about 20 events a second.
#
#   bench/terminal.sh              builds a Release driver in build-bench/ first
#   bench/terminal.sh <build-dir>  uses the driver already built there (target bench_terminal)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_terminal "${1:-}")

scratch=$(mktemp -d /tmp/pelko-term-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
head -c 64000000 /dev/zero | tr '\0' a > "$scratch/one-line.txt"
seq -f 'line %g of the output' 1 1000000 > "$scratch/short-lines.txt"

goal_mib=16
goal_ratio=3
print_load
echo "goals: peak memory at most ${goal_mib} MiB whatever the output; wall time at most ${goal_ratio}x cat's"
# name, command, the lines it prints (a line of more than 64 KiB counts once per piece of 64 KiB), tab-separated
cases=(
  $'seq-2M\tseq 1 2000000\t2000000'
  $'yes-50MB\tyes | head -c 50000000\t25000000'
  $'endless-line-50MB\tyes | tr -d \'\\n\' | head -c 50000000\t763'
  $'one-line-64MB\tcat one-line.txt\t977'
  $'short-lines\tcat short-lines.txt\t1000000'
)
for c in "${cases[@]}"; do
  IFS=$'\t' read -r name command lines <<<"$c"
  echo
  echo "== $name: $command, median of 3 runs"
  wall=() cpu=() mem=() cat_wall=() cat_mem=() events=()
  for _ in 1 2 3; do
    out=$("$driver" "$scratch" "$command" "$lines")  # fails unless every line arrived or was counted
    read -r _ a b m d e n < <(grep '^figures ' <<<"$out")
    wall+=("$a") cpu+=("$b") mem+=("$m") cat_wall+=("$d") cat_mem+=("$e") events+=("$n")
  done
  w=$(median_of "${wall[@]}") cw=$(median_of "${cat_wall[@]}") m=$(median_of "${mem[@]}")
  r=$(ratio_of "$w" "$cw")
  printf '%-8s wall %7s ms  cpu %7s ms  peak %6s MiB  %5s events   memory goal: %s, time %s of cat: %s\n' pelko \
    "$w" "$(median_of "${cpu[@]}")" "$m" "$(median_of "${events[@]}")" \
    "$(awk -v m="$m" -v g="$goal_mib" 'BEGIN { print (m <= g ? "met" : "NOT MET") }')" "$r" "$(goal_verdict "$r" "$goal_ratio")"
  printf '%-8s wall %7s ms                 peak %6s MiB (largest of its processes)\n' cat "$cw" "$(median_of "${cat_mem[@]}")"
done
echo
print_load
