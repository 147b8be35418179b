#!/usr/bin/env bash
# Times the project panel's quick open, text search and git status beside fd, ripgrep, git grep and plain
# `git status --porcelain=v2` (Debian packages fd-find, ripgrep, git) on the same questions: a generated tree of
# 48,000 files in a git repository (with .gitignore rules, a node_modules folder and local edits), and a real
# source tree installed by a Debian package (/usr/include/boost, from libboost1.81-dev, copied and committed).
#
#   bench/project_panel.sh              builds a Release driver in build-bench/ first
#   bench/project_panel.sh <build-dir>  uses the driver already built there (target bench_project_panel)
#
# Each figure is the median wall time of 5 runs, process start included for every tool. The goal is a ratio of at
# most 2.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_project_panel "${1:-}")
for tool in rg fdfind git; do command -v $tool >/dev/null || { echo "needs ripgrep, fd-find and git" >&2; exit 1; }; done
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid

tree=$(mktemp -d /tmp/pelko-panel-bench.XXXXXX)
trap 'rm -rf "$tree" "$tree-boost"' EXIT
python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
words = ["alpha", "beta", "gamma", "render", "buffer", "socket", "parse", "token", "widget", "layout"]
for a in range(24):
    for b in range(20):
        d = os.path.join(root, "src", f"pkg{a}", f"mod{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(100):
            ext = ["ts", "tsx", "rs", "md", "json", "log"][c % 6]
            body = "\n".join(" ".join(rng.choice(words) for _ in range(9)) for _ in range(rng.randint(5, 50)))
            if rng.random() < 0.003:
                body += "\nconst zebraNeedle = 42;"
            with open(os.path.join(d, f"item_{c}.{ext}"), "w") as f:
                f.write(body + "\n")
    nm = os.path.join(root, "node_modules", f"dep{a}")
    os.makedirs(nm, exist_ok=True)
    for c in range(50):
        with open(os.path.join(nm, f"index_{c}.js"), "w") as f:
            f.write("zebraNeedle in a dependency\n")
with open(os.path.join(root, ".gitignore"), "w") as f:
    f.write("*.log\nnode_modules/\n")
PY
git -C "$tree" init -q && git -C "$tree" add -A && git -C "$tree" commit -qm base
for f in "$tree"/src/pkg3/mod*/item_0.ts; do echo edit >> "$f"; done
touch "$tree/src/pkg5/new_file.ts"

# Ours stops at 200 search hits and 80 quick-open paths: a reference that finds more counts as that many.
row_header "question" "results"
ROW_CAP=80
row "find item_42.ts (generated, vs fd)" "$driver" find "$tree" "item_42.ts" -- fdfind -H -t f item_42.ts "$tree"
row "find 'pkg7 mod1 item_1' (generated, vs fd)" "$driver" find "$tree" "pkg7 mod1 item_1" -- \
  fdfind -H -t f -p 'pkg7/mod1[^/]*/item_1' "$tree"
ROW_CAP=200
row "search zebraneedle (generated, vs rg)" "$driver" search "$tree" "zebraneedle" -- \
  rg -n -i -F --hidden -g '!.git' -g '!node_modules' zebraneedle "$tree"
row "search zebraneedle (generated, vs git grep)" "$driver" search "$tree" "zebraneedle" -- \
  git -C "$tree" grep -n -i -F --untracked zebraneedle
row "git_status (generated, vs git status v2)" "$driver" status "$tree" -- \
  git -C "$tree" status --porcelain=v2
if [ -d /usr/include/boost ]; then
  cp -r /usr/include/boost "$tree-boost"
  git -C "$tree-boost" init -q && git -C "$tree-boost" add -A && git -C "$tree-boost" commit -qm base
  ROW_CAP=80
  row "find spawn.hpp (boost, vs fd)" "$driver" find "$tree-boost" "spawn.hpp" -- fdfind -H -t f spawn.hpp "$tree-boost"
  ROW_CAP=200
  row "search io_uring_service (boost, vs rg)" "$driver" search "$tree-boost" "io_uring_service" -- \
    rg -n -i -F --hidden -g '!.git' io_uring_service "$tree-boost"
  row "search io_uring_service (boost, vs git grep)" "$driver" search "$tree-boost" "io_uring_service" -- \
    git -C "$tree-boost" grep -n -i -F io_uring_service
  row "git_status (boost, vs git status v2)" "$driver" status "$tree-boost" -- \
    git -C "$tree-boost" status --porcelain=v2
fi
