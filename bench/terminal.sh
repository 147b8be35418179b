#!/usr/bin/env bash
# The local terminal's output path on two outputs: one line of 64 MB without a line break, and 1,000,000 short
# lines. For each, the CPU time and peak memory of the app's side (reading the pipe, splitting lines, building
# every "local-term" event) beside `cat` reading the same bytes from a pipe.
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

echo "== one 64 MB line"
"$driver" "$scratch/one-line.txt"
echo
echo "== 1,000,000 short lines"
"$driver" "$scratch/short-lines.txt"
