#!/usr/bin/env bash
# Times the workspace tools `grep` and `glob` beside ripgrep and fd (Debian packages ripgrep, fd-find) on the
# same queries: a generated tree of 60,000 files with .gitignore and .ignore files inside a git repository, and a
# real source tree installed by a Debian package (/usr/include/boost, from libboost1.81-dev).
#
#   bench/workspace_tools.sh              builds a Release driver in build-bench/ first
#   bench/workspace_tools.sh <build-dir>  uses the driver already built there (target bench_workspace_tools)
#
# Each figure is the median wall time of 5 runs, process start included for every tool.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_workspace_tools "${1:-}")
command -v rg >/dev/null && command -v fdfind >/dev/null || { echo "needs ripgrep and fd-find" >&2; exit 1; }

tree=$(mktemp -d /tmp/pelko-bench.XXXXXX)
trap 'rm -rf "$tree"' EXIT
python3 bench/source_tree.py "$tree"
git -C "$tree" init -q

# Ours stops at 500 grep or 2000 glob lines.
row_header "query" "lines"
row "grep zebra_needle (generated, vs rg)" "$driver" grep "$tree" '{"pattern":"zebra_needle"}' -- \
  rg -n --hidden -g '!.git' zebra_needle "$tree"
row "grep '^parse \w+ token \w+ frame$' (generated)" "$driver" grep "$tree" '{"pattern":"^parse \\w+ token \\w+ frame$"}' -- \
  rg -n --hidden -g '!.git' '^parse \w+ token \w+ frame$' "$tree"
row "glob **/file_14.c (generated, vs fd)" "$driver" glob "$tree" '{"pattern":"**/file_14.c"}' -- \
  fdfind -H -t f -g 'file_14.c' "$tree"
row "glob mod1/**/*.md (generated, vs fd)" "$driver" glob "$tree" '{"pattern":"mod1/**/*.md"}' -- \
  fdfind -H -t f -p -g "$tree/mod1/**/*.md" "$tree"
# The app refuses system folders as a project, so the packaged tree is copied next to the generated one.
if [ -d /usr/include/boost ]; then
  cp -r /usr/include/boost "$tree-boost"
  trap 'rm -rf "$tree" "$tree-boost"' EXIT
  row "grep io_uring_service (boost, vs rg)" "$driver" grep "$tree-boost" '{"pattern":"io_uring_service"}' -- \
    rg -n --hidden io_uring_service "$tree-boost"
  row "grep 'template <class \w+Handler' (boost)" "$driver" grep "$tree-boost" '{"pattern":"template <class \\w+Handler>","path":"asio"}' -- \
    rg -n --hidden 'template <class \w+Handler>' "$tree-boost/asio"
  row "glob **/spawn*.hpp (boost, vs fd)" "$driver" glob "$tree-boost" '{"pattern":"**/spawn*.hpp"}' -- \
    fdfind -H -t f -g 'spawn*.hpp' "$tree-boost"
fi
