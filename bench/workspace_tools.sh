#!/usr/bin/env bash
# Times the workspace tools `grep` and `glob` beside ripgrep and fd (Debian packages ripgrep, fd-find) on the
# same queries: a generated tree of 60,000 files with .gitignore and .ignore files inside a git repository, and a
# real source tree installed by a Debian package (/usr/include/boost, from libboost1.81-dev).
#
#   bench/workspace_tools.sh              builds a Release driver in build-bench/ first
#   bench/workspace_tools.sh <build-dir>  uses the driver already built there (target bench_workspace_tools)
#
# Each figure is the median wall time of 5 runs in turns (A B A B), process start included for every tool. Every
# question has answers, fewer than the tool's cap (500 grep lines, 2,000 glob paths), and both sides must give the
# same ones: the lines or paths, relative to the searched folder and sorted, are compared, and a difference stops the
# benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_workspace_tools "${1:-}")
command -v rg >/dev/null && command -v fdfind >/dev/null || { echo "needs ripgrep and fd-find" >&2; exit 1; }

tree=$(mktemp -d /tmp/pelko-bench.XXXXXX)
trap 'rm -rf "$tree" "$tree-boost"' EXIT
python3 bench/source_tree.py "$tree"
git -C "$tree" init -q

# Both sides print their answers (the driver after its timing line); the reference's paths are made relative to the
# folder it searched (ROW_ROOT).
export BENCH_PRINT_RESULT=1
ours_results() {
  tail -n +2 | grep -vx '(no matches)' | grep -v '^$' | sort || true
}
reference_results() { sed "s|^$ROW_ROOT/||" | sort; }

row_header "query" "answers"
ROW_ROOT=$tree
row "grep zebra_needle (generated, vs rg)" "$driver" grep "$tree" '{"pattern":"zebra_needle"}' -- \
  rg -n --hidden -g '!.git' zebra_needle "$tree"
row "grep '^parse \w+ token \w+ frame \w+ widget'" "$driver" grep "$tree" \
  '{"pattern":"^parse \\w+ token \\w+ frame \\w+ widget"}' -- \
  rg -n --hidden -g '!.git' '^parse \w+ token \w+ frame \w+ widget' "$tree"
row "glob **/file_14.c (generated, vs fd)" "$driver" glob "$tree" '{"pattern":"**/file_14.c"}' -- \
  fdfind -H -t f -g 'file_14.c' "$tree"
row "glob mod1/**/*.md (generated, vs fd)" "$driver" glob "$tree" '{"pattern":"mod1/**/*.md"}' -- \
  fdfind -H -t f -p -g "$tree/mod1/**/*.md" "$tree"
# The app refuses system folders as a project, so the packaged tree is copied next to the generated one.
if [ -d /usr/include/boost ]; then
  cp -r /usr/include/boost "$tree-boost"
  ROW_ROOT=$tree-boost
  row "grep io_uring_service (boost, vs rg)" "$driver" grep "$tree-boost" '{"pattern":"io_uring_service"}' -- \
    rg -n --hidden io_uring_service "$tree-boost"
  row "grep 'template <typename \w+Handler>' (asio)" "$driver" grep "$tree-boost" \
    '{"pattern":"template <typename \\w+Handler>","path":"asio"}' -- \
    rg -n --hidden 'template <typename \w+Handler>' "$tree-boost/asio"
  row "glob **/spawn*.hpp (boost, vs fd)" "$driver" glob "$tree-boost" '{"pattern":"**/spawn*.hpp"}' -- \
    fdfind -H -t f -g 'spawn*.hpp' "$tree-boost"
fi
print_load
