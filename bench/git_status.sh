#!/usr/bin/env bash
# Times the workspace's git status poll (`git_status`, as the open workspace asks it every 10 s) beside one plain
# `git status --porcelain=v2` of the same repository, on generated repositories of 558 and 10,000 files (a few
# edited, a few new). Both sides are started from the benchmark driver through the panel's git runner, in turns
# (A B A B), 40 times each; the figures are medians. The driver fails when the poll's changed paths differ from the
# plain status's. Goal: the poll costs at most 1.2x the plain status at every size.
#
#   bench/git_status.sh              builds a Release driver in build-bench/ first
#   bench/git_status.sh <build-dir>  uses the driver already built there (target bench_git_status)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_git_status "${1:-}")
command -v git >/dev/null || { echo "needs git" >&2; exit 1; }
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid

base=$(mktemp -d /tmp/pelko-status-bench.XXXXXX)
trap 'rm -rf "$base"' EXIT
make_repo() {  # <folder> <files>
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
for i in range(count):
    d = os.path.join(root, "src", f"pkg{i // 400}", f"mod{(i // 40) % 10}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file_{i}.ts"), "w") as f:
        f.write("\n".join(f"export const v{n} = {rng.randint(0, 999)};" for n in range(rng.randint(5, 40))) + "\n")
PY
  git -C "$1" init -q -b main
  git -C "$1" config gc.auto 0
  git -C "$1" add -A && git -C "$1" commit -qm base
  git -C "$1" branch feature
  for f in $(find "$1/src" -name 'file_1*.ts' | sort | head -5); do echo "// edit" >>"$f"; done
  touch "$1/src/new_file.ts" "$1/notes.md"
}
make_repo "$base/small" 558
make_repo "$base/large" 10000
# What the poll keeps is trusted once the files it watches are 2 s old (time stamps are coarse).
sleep 3

print_load
echo "goal: a poll costs at most 1.2x one git status --porcelain=v2"
printf '%-28s %14s %11s %11s %7s %8s %s\n' "repository" "first poll" "poll" "git status" "ratio" "changed" "goal"
for repo in small large; do
  read -r first poll plain changed < <("$driver" "$base/$repo" 40)
  files=$(git -C "$base/$repo" ls-files | wc -l)
  r=$(ratio_of "$poll" "$plain")
  printf '%-28s %11s ms %8s ms %8s ms %7s %8s %s\n' "$files files ($repo)" "$first" "$poll" "$plain" "$r" "$changed" \
    "$(goal_verdict "$r" 1.2)"
done
