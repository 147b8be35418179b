#!/usr/bin/env bash
# Times checkpoints of a generated tree of 50,000 files beside plain git on the same tree: the first checkpoint
# (empty shadow repository), a checkpoint after one changed file, and a no-op checkpoint; plain git is
# `git add -A && git commit` into a scratch repository whose work tree is the same folder.
#
#   bench/checkpoints.sh              builds a Release driver in build-bench/ first
#   bench/checkpoints.sh <build-dir>  uses the driver already built there (target bench_checkpoints)
#
# The first checkpoint is timed over 3 fresh repositories, the others over 5 runs; each figure is the median wall
# time in milliseconds, process start included.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
driver=$(build_driver bench_checkpoints "${1:-}")

scratch=$(mktemp -d /tmp/pelko-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME" "$tree"
python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
words = ["alpha", "beta", "gamma", "delta", "render", "buffer", "socket", "parse", "token", "widget"]
for a in range(25):
    for b in range(20):
        d = os.path.join(root, f"mod{a}", f"part{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(100):
            with open(os.path.join(d, f"f{c}.txt"), "w") as f:
                f.write("\n".join(" ".join(rng.choice(words) for _ in range(8)) for _ in range(rng.randint(5, 40))))
PY
changed="$tree/mod3/part7/f42.txt"

now_ms() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.0f", m}'; }
timed() { local s e; s=$(now_ms); "$@" >/dev/null 2>&1 || true; e=$(now_ms); echo $(( (e - s) / 1000000 )); }

ours_first=() ; git_first=()
for i in 1 2 3; do
  ours_first+=("$("$driver" "$tree" "$scratch/data$i" "Baseline $i" | cut -d' ' -f1)")
  g="$scratch/plain$i.git"
  git --git-dir="$g" --work-tree="$tree" init -q
  git --git-dir="$g" config user.name bench; git --git-dir="$g" config user.email bench@example.invalid
  git_first+=("$(timed bash -c "cd '$tree' && git --git-dir='$g' --work-tree='$tree' add -A && git --git-dir='$g' --work-tree='$tree' commit -q -m first")")
done

ours_change=() ; git_change=() ; ours_noop=() ; git_noop=()
g="$scratch/plain1.git"
for i in 1 2 3 4 5; do
  echo "edit $i" >> "$changed"
  ours_change+=("$("$driver" "$tree" "$scratch/data1" "Trước lượt $i" | cut -d' ' -f1)")
  git_change+=("$(timed bash -c "cd '$tree' && git --git-dir='$g' --work-tree='$tree' add -A && git --git-dir='$g' --work-tree='$tree' commit -q -m change")")
  ours_noop+=("$("$driver" "$tree" "$scratch/data1" "noop" | cut -d' ' -f1)")
  git_noop+=("$(timed bash -c "cd '$tree' && git --git-dir='$g' --work-tree='$tree' add -A && git --git-dir='$g' --work-tree='$tree' commit -q -m noop")")
done

files=$(find "$tree" -type f | wc -l)
printf 'checkpoints of %s files (median ms)   pelko   plain git   ratio\n' "$files"
row() {
  local a b; a=$(printf '%s\n' "${@:2:$(( ($# - 1) / 2 ))}" | median); b=$(printf '%s\n' "${@:$(( ($# - 1) / 2 + 2 ))}" | median)
  printf '%-38s %7s %11s %7.2f\n' "$1" "$a" "$b" "$(echo "$a / $b" | bc -l)"
}
row "first checkpoint" "${ours_first[@]}" "${git_first[@]}"
row "after one changed file" "${ours_change[@]}" "${git_change[@]}"
row "nothing changed" "${ours_noop[@]}" "${git_noop[@]}"
