#!/usr/bin/env bash
# Times checkpoints of a generated tree of 50,000 files beside plain git on the same tree: the first checkpoint
# (empty shadow repository), a checkpoint after one changed file, and a no-op checkpoint; plain git is
# `git add -A && git commit` into a scratch repository whose work tree is the same folder. Then a session start on
# the unchanged project: the store opened (and checked) alone, beside plain git's `status` of the same tree.
#
#   bench/checkpoints.sh              builds a Release driver in build-bench/ first
#   bench/checkpoints.sh <build-dir>  uses the driver already built there (target bench_checkpoints)
#
# The first checkpoint is timed over 3 fresh repositories, the others over $TURNS runs (9 unless set), the two sides
# in turns; each figure is the median wall time in milliseconds from outside: plain git's from the start of its
# processes to their end, a checkpoint from its request to a driver that stays up (as the app does) to its answer,
# the git processes it starts included. Every checkpoint's tree must be the one plain git stored, or the benchmark
# fails. Goal: at most 1.0x plain git. As in the app, the store is opened (and checked) when a session starts: the
# first checkpoint's time holds the set-up, the later ones are taken on the store already open, as a session's turns
# are, and the opening of the store at the next session start is its own row (the first of those openings reads what
# the turns brought, the others find nothing new; the first is shown apart too).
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

goal=1.0
turns=${TURNS:-9}
# Runs a command, appends its wall time in milliseconds (process start included) to the named array and keeps its
# output in $scratch/out; a failure stops the benchmark.
timed() {
  local -n into=$1
  shift
  local s e
  s=$(date +%s%N)
  if ! "$@" >"$scratch/out" 2>&1; then
    cat "$scratch/out" >&2
    echo "FAILED: $*" >&2
    exit 1
  fi
  e=$(date +%s%N)
  into+=($(((e - s) / 1000000)))
}
# The driver takes every checkpoint of the run in one process, as the app does; a checkpoint is timed from its request
# to its answer ("<ms> <commit id> <ms of the opening>"), kept in $scratch/ours. A failure stops the benchmark.
coproc CHECKPOINTS { "$driver" "$tree"; }
checkpoint() {
  local -n into=$1
  local s e answer
  s=$(date +%s%N)
  printf '%s\t%s\n' "$2" "$3" >&"${CHECKPOINTS[1]}"
  if ! IFS= read -r answer <&"${CHECKPOINTS[0]}"; then
    echo "FAILED: checkpoint $3 in $2" >&2
    exit 1
  fi
  e=$(date +%s%N)
  into+=($(((e - s) / 1000000)))
  echo "$answer" >"$scratch/ours"
}
# Plain git's checkpoint: everything added and committed (a commit with nothing to commit exits 1 after the same
# work, which is the no-op case).
plain_git() (
  g=$1 message=$2
  cd "$tree" && git --git-dir="$g" --work-tree="$tree" add -A &&
    { git --git-dir="$g" --work-tree="$tree" commit -q -m "$message" || [ "$message" = noop ]; }
)
# Both sides must have stored the same tree (looked up outside the timing on both sides).
#   same_tree <what> <our data folder> <plain git's repository>
same_tree() {
  local ours_id
  ours_id=$(awk '{ print $2 }' "$scratch/ours")
  same_results "$1" <(git --git-dir="$(echo "$2"/ws/*.git)" rev-parse "$ours_id^{tree}") \
    <(git --git-dir="$3" rev-parse 'HEAD^{tree}')
}

print_load
ours_first=() ; git_first=()
for i in 1 2 3; do
  checkpoint ours_first "$scratch/data$i" "Baseline $i"
  g="$scratch/plain$i.git"
  git --git-dir="$g" --work-tree="$tree" init -q
  git --git-dir="$g" config user.name bench; git --git-dir="$g" config user.email bench@example.invalid
  # As in the shadow repository: no automatic gc. Left on, plain git's commit starts a detached `gc --auto` that packs
  # all 50,000 new objects after its own timing has ended, in the time of the next run (ours).
  git --git-dir="$g" config gc.auto 0
  timed git_first plain_git "$g" first
  same_tree "first checkpoint $i" "$scratch/data$i" "$g"
done

ours_change=() ; git_change=() ; ours_noop=() ; git_noop=()
g="$scratch/plain1.git"
for i in $(seq "$turns"); do
  echo "edit $i" >> "$changed"
  checkpoint ours_change "$scratch/data1" "Trước lượt $i"
  timed git_change plain_git "$g" change
  same_tree "checkpoint after change $i" "$scratch/data1" "$g"
  checkpoint ours_noop "$scratch/data1" "noop"
  timed git_noop plain_git "$g" noop
  same_tree "checkpoint with nothing changed $i" "$scratch/data1" "$g"
done

# A session start on the unchanged project: the opening alone (its answer "<ms> - <ms>"), beside plain git's status.
ours_reopen=() ; git_reopen=()
for i in $(seq "$turns"); do
  checkpoint ours_reopen "$scratch/data1" ""
  timed git_reopen git --git-dir="$g" --work-tree="$tree" -C "$tree" status
done

# Its input closed, the driver ends.
exec {CHECKPOINTS[1]}>&-
wait "$CHECKPOINTS_PID"

files=$(find "$tree" -type f | wc -l)
print_load
echo "goal: at most ${goal}x plain git; both sides stored the same tree every time"
printf 'checkpoints of %s files (median ms)   pelko   plain git   ratio   goal\n' "$files"
row() {
  local half=$(( ($# - 1) / 2 )) a b r
  a=$(median_of "${@:2:$half}")
  b=$(median_of "${@:$((half + 2))}")
  r=$(ratio_of "$a" "$b")
  printf '%-38s %7s %11s %7s   %s\n' "$1" "$a" "$b" "$r" "$(goal_verdict "$r" "$goal")"
}
row "first checkpoint" "${ours_first[@]}" "${git_first[@]}"
row "after one changed file" "${ours_change[@]}" "${git_change[@]}"
row "nothing changed" "${ours_noop[@]}" "${git_noop[@]}"
row "reopen an unchanged project" "${ours_reopen[@]}" "${git_reopen[@]}"
printf '%-38s %7s   (the first reopen, reading what the turns brought; no goal)\n' "first reopen after the turns" \
  "${ours_reopen[0]}"
