#!/usr/bin/env bash
# The local terminal's output path on two outputs: one line of 64 MB without a line break, and 1,000,000 short
# lines. For each, the CPU time and peak memory of the app's side (reading the pipe, splitting lines, building
# every "local-term" event) beside `cat` reading the same bytes from a pipe, the two in turns over three runs. A run
# fails unless every byte of the output reached the events. Goal: peak memory at most 16 MiB on both.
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
print_load
echo "goal: peak memory at most ${goal_mib} MiB whatever the output (the reader keeps no more than a piece of a line);"
echo "CPU time beside cat reading the same bytes"
# Three runs of each output; every run times ours and then cat, so the two sides take turns.
for name in one-line short-lines; do
  echo
  echo "== $name ($(stat -c %s "$scratch/$name.txt") bytes), median of 3 runs"
  ours_cpu=() ours_mem=() cat_cpu=() cat_mem=()
  for _ in 1 2 3; do
    out=$("$driver" "$scratch/$name.txt")  # fails unless every byte arrived
    read -r _ a b c d < <(grep '^figures ' <<<"$out")
    ours_cpu+=("$a") ours_mem+=("$b") cat_cpu+=("$c") cat_mem+=("$d")
  done
  grep -v '^figures ' <<<"$out" | head -1
  mem=$(median_of "${ours_mem[@]}")
  printf '%-8s %10s %14s   peak memory goal: %s\n' pelko "$(median_of "${ours_cpu[@]}")" "$mem" \
    "$(awk -v m="$mem" -v g="$goal_mib" 'BEGIN { print (m <= g ? "met" : "NOT MET") }')"
  printf '%-8s %10s %14s\n' cat "$(median_of "${cat_cpu[@]}")" "$(median_of "${cat_mem[@]}")"
done
print_load
