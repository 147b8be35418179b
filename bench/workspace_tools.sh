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
python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = ["alpha", "beta", "gamma", "delta", "render", "buffer", "socket", "parse", "token", "widget", "layout", "frame"]
count = 0
for a in range(30):
    for b in range(20):
        d = os.path.join(root, f"mod{a}", f"part{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(100):
            ext = ["c", "h", "py", "md", "txt", "tmp", "log"][c % 7]
            lines = []
            for n in range(rng.randint(5, 60)):
                lines.append(" ".join(rng.choice(words) for _ in range(8)))
            if rng.random() < 0.002:
                lines.append("int zebra_needle = 42;")
            with open(os.path.join(d, f"file_{c}.{ext}"), "w") as f:
                f.write("\n".join(lines) + "\n")
            count += 1
        if b % 4 == 0:
            with open(os.path.join(d, ".gitignore"), "w") as f:
                f.write("*.log\n!file_6.log\n")
    os.makedirs(os.path.join(root, f"mod{a}", "build"), exist_ok=True)
    for c in range(20):
        with open(os.path.join(root, f"mod{a}", "build", f"out_{c}.o"), "w") as f:
            f.write("zebra_needle in build output\n")
with open(os.path.join(root, ".gitignore"), "w") as f:
    f.write("build/\n*.tmp\n")
with open(os.path.join(root, ".ignore"), "w") as f:
    f.write("mod29/\n")
print(f"generated {count} files under {root}", file=sys.stderr)
PY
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
