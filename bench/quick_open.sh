#!/usr/bin/env bash
# Quick open on a project of 300,000 files (3,000 folders of 100 files, empty): each key of a query typed one
# character at a time, as the page asks for it, beside a plain filter of the same file list held in memory (each
# path lower-cased and matched again every key), key by key in turns over three rounds; both must give the same
# paths. Each round starts as a new quick open after a file was added (the opening walks the project). Goal: at
# most 50 ms a key (the slowest key's median).
#
#   bench/quick_open.sh              builds a Release driver in build-bench/ first
#   bench/quick_open.sh <build-dir>  uses the driver already built there (target bench_quick_open)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_quick_open "${1:-}")

tree=$(mktemp -d /tmp/pelko-quick-open-bench.XXXXXX)
trap 'rm -rf "$tree"' EXIT
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
words = ["alpha", "beta", "gamma", "delta", "render", "buffer", "socket", "parse", "token", "widget", "layout", "frame"]
for a in range(30):
    for b in range(100):
        d = os.path.join(root, "src", f"mod{a}", f"Part{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(100):
            name = f"{words[c % 12]}_{words[(c // 12 + a) % 12]}_{c}.{['ts', 'tsx', 'md', 'json'][c % 4]}"
            open(os.path.join(d, name), "w").close()
PY

goal_ms=50
print_load
echo "goal: at most ${goal_ms} ms a key (the slowest key), on $(find "$tree" -type f | wc -l) files"
for query in "widget_layout" "part7/render" "mod12 buffer socket"; do
  echo
  echo "== typing \"$query\", median of 3 rounds"
  out=$("$driver" "$tree" "$query" 3)
  grep -v '^figures ' <<<"$out"
  read -r _ open worst mean plain < <(grep '^figures ' <<<"$out")
  echo "slowest key ${worst} ms, mean ${mean} ms (plain filter ${plain} ms): goal $(awk -v w="$worst" -v g="$goal_ms" 'BEGIN { print (w <= g ? "met" : "NOT MET") }')"
done
echo
print_load
