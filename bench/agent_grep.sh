#!/usr/bin/env bash
# Times the agent's `grep` tool beside ripgrep (Debian package ripgrep) on the same searches: a generated tree of
# 60,000 files with .gitignore and .ignore files inside a git repository, and a copy of a real source tree
# (/usr/include/boost, from libboost1.81-dev). Each search finds fewer lines than the tool's 500-line cap.
#
#   bench/agent_grep.sh              builds a Release driver in build-bench/ first
#   bench/agent_grep.sh <build-dir>  uses the driver already built there (target bench_agent_grep)
#
# Three tables, each with the load average:
#   - per process: the driver started once per search beside one rg, in turns (A B A B), 7 runs each, medians, wall
#     time with process start; both answers must hold the same lines (sorted), else the benchmark fails. Goal: at
#     most 1.0x rg.
#   - in process: the tool's median over 7 searches in one process (as a session runs it) beside the same rg
#     figures. Goal: below 1.0x rg.
#   - memory: the driver's peak resident size for a search that finds nothing, on 15,000 and on 60,000 files. Goal:
#     flat with the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_agent_grep "${1:-}")
command -v rg >/dev/null || { echo "needs ripgrep" >&2; exit 1; }

tree=$(mktemp -d /tmp/pelko-grep-bench.XXXXXX)
trap 'rm -rf "$tree" "$tree-boost" "$tree-small" "$tree.ours" "$tree.ref"' EXIT
make_tree() {  # <folder> <top folders>
  python3 bench/source_tree.py "$1" "$2" 2>/dev/null
  git -C "$1" init -q
}
make_tree "$tree" 30
make_tree "$tree-small" 8
[ -d /usr/include/boost ] && cp -r /usr/include/boost "$tree-boost"

# Lines as "path:line:text" relative to the searched folder, sorted.
ours_lines() { BENCH_PRINT_RESULT=1 "$driver" "$1" "$2" 1 | tail -n +2 | grep -vx '(no matches)' | sort || true; }
rg_lines() { { rg -n --hidden -g '!.git' "$2" "$1" || true; } | sed "s|^$1/||" | sort; }

searches=()
add_search() { searches+=("$1|$2|$3|$4"); }  # <label> <root> <json args> <rg pattern>
add_search "zebra_needle (generated)" "$tree" '{"pattern":"zebra_needle"}' 'zebra_needle'
add_search "'^parse \w+ token \w+ frame \w+ widget'" "$tree" '{"pattern":"^parse \\w+ token \\w+ frame \\w+ widget"}' \
  '^parse \w+ token \w+ frame \w+ widget'
if [ -d "$tree-boost" ]; then
  add_search "io_uring_service (boost)" "$tree-boost" '{"pattern":"io_uring_service"}' 'io_uring_service'
  add_search "'template <typename \w+Handler>' (boost)" "$tree-boost" '{"pattern":"template <typename \\w+Handler>"}' \
    'template <typename \w+Handler>'
fi

print_load
echo "goal: per process at most 1.0x rg; in process below 1.0x rg"
printf '%-44s %9s %9s %9s %7s %7s %6s %s\n' "search" "pelko" "in-proc" "rg" "ratio" "in-proc" "lines" "goal"
for s in "${searches[@]}"; do
  IFS='|' read -r label root json pattern <<<"$s"
  ours_lines "$root" "$json" >"$tree.ours"
  rg_lines "$root" "$pattern" >"$tree.ref"
  same_results "$label" "$tree.ours" "$tree.ref"
  lines=$(wc -l <"$tree.ours")
  [ "$lines" -lt 500 ] || { echo "FAILED: $label reaches the hit cap" >&2; exit 1; }
  interleave 7 "$driver" "$root" "$json" 1 -- rg -n --hidden -g '!.git' "$pattern" "$root"
  rm -f "$OUT_A" "$OUT_B"
  unset OUT_A OUT_B
  a=$(median_of "${TIMES_A[@]}")
  b=$(median_of "${TIMES_B[@]}")
  inproc=$("$driver" "$root" "$json" 7 | awk '{ print $1 }')
  r=$(ratio_of "$a" "$b")
  ri=$(ratio_of "$inproc" "$b")
  printf '%-44s %6s ms %6s ms %6s ms %7s %7s %6s %s\n' "$label" "$a" "$inproc" "$b" "$r" "$ri" "$lines" \
    "$(goal_verdict "$r" 1.0) / $(awk -v r="${ri%x}" 'BEGIN { print (r < 1 ? "met" : "NOT MET") }')"
done
rm -f "$tree.ours" "$tree.ref"

echo
printf '%-44s %12s\n' "memory, a search finding nothing" "peak KiB"
for t in "$tree-small" "$tree"; do
  files=$(find "$t" -type f -not -path '*/.git/*' | wc -l)
  printf '%-44s %12s\n' "$files files" "$("$driver" "$t" '{"pattern":"no_such_words_anywhere"}' 1 | awk '{ print $3 }')"
done
