# Shared by the benchmark scripts (source it from the repository root). Every script prints the load average with
# its figures, times its two sides in turns (A B A B ...) so that a change in the machine's load falls on both,
# checks that both sides gave the same answer (and fails, status 1, when they did not), and states its goal.

# Builds a benchmark driver and prints its path: in the given build folder, or in build-bench/ (Release, core
# only) when none is given.
#   driver=$(build_driver bench_checkpoints "${1:-}")
build_driver() {
  local target=$1 build=${2:-}
  if [ -z "$build" ]; then
    build=build-bench
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_DESKTOP=OFF -DPELKO_BUILD_TESTS=OFF \
      -DPELKO_BUILD_UI=OFF >/dev/null
  fi
  cmake --build "$build" --target "$target" -j"${JOBS:-3}" >/dev/null
  realpath "$build/$target"
}

# "load average 1.02 0.87 0.80 on 8 cores": figures from a busy machine are read beside it.
print_load() {
  local one five fifteen _rest
  read -r one five fifteen _rest </proc/loadavg
  printf 'load average %s %s %s on %s cores\n' "$one" "$five" "$fifteen" "$(nproc)"
}

# Stops the benchmark, loudly, when two answers differ.
#   same_results <what> <file with one side's answer> <file with the other's>
same_results() {
  if ! cmp -s "$2" "$3"; then
    {
      echo "FAILED: $1: the two sides gave different answers"
      diff -u "$2" "$3" | head -20
    } >&2
    exit 1
  fi
}

# The median of its arguments (whole numbers or decimals), printed as given.
median_of() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}

# "1.84x" for two figures.
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

# "met" or "NOT MET" for a ratio against a goal ratio (at most).
goal_verdict() { awk -v r="${1%x}" -v g="$2" 'BEGIN { print (r <= g ? "met" : "NOT MET") }'; }

# Times two commands in turns, `runs` times each, A first: A B A B ... Wall times in milliseconds, process start
# included, go to the arrays TIMES_A and TIMES_B; the standard output of each side's first run is kept in the files
# $OUT_A and $OUT_B (made here when unset; the caller removes them). An exit status is not judged here (a search
# that finds nothing ends with 1): the comparison of the answers is what catches a side that did something else.
#   interleave 5 ours args -- reference args
interleave() {
  local runs=$1
  shift
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  OUT_A=${OUT_A:-$(mktemp /tmp/pelko-bench-a.XXXXXX)}
  OUT_B=${OUT_B:-$(mktemp /tmp/pelko-bench-b.XXXXXX)}
  TIMES_A=()
  TIMES_B=()
  local i s e out side
  for ((i = 0; i < runs; i++)); do
    for side in A B; do
      if [ $side = A ]; then out=$OUT_A; set -- "${a[@]}"; else out=$OUT_B; set -- "${b[@]}"; fi
      [ "$i" -eq 0 ] || out=/dev/null
      s=$(date +%s%N)
      "$@" >"$out" 2>/dev/null || true
      e=$(date +%s%N)
      if [ $side = A ]; then TIMES_A+=($(((e - s) / 1000000))); else TIMES_B+=($(((e - s) / 1000000))); fi
    done
  done
}

# One table of timed questions, ours beside a reference tool.
#   row_header <question title> <result-size title> [goal ratio]
#   row <label> <our command...> -- <reference command...>
# A row times both sides in turns (5 runs each) and shows both medians, their ratio (and, with a goal ratio, whether
# it is met) and the size of both answers. Both answers must be the same: when the script defines the shell
# functions `ours_results` and `reference_results` (each turns its side's output, on standard input, into sorted,
# comparable lines), those are compared, their counts shown, and an empty answer fails too; otherwise the sizes are (ours: the second figure the driver prints; the
# reference: its output lines, or ROW_CAP where ours stops at ROW_CAP answers and the reference found more). A
# difference stops the benchmark.
ROW_GOAL=
ROW_CAP=
row_header() {
  print_load
  ROW_GOAL=${3:-}
  [ -z "$ROW_GOAL" ] || echo "goal: at most ${ROW_GOAL}x the reference"
  printf '%-46s %11s %11s %7s %7s %7s %s\n' "$1" "pelko" "reference" "ratio" "$2" "ref" "${ROW_GOAL:+goal}"
}
row() {
  local label=$1
  shift
  local OUT_A OUT_B
  OUT_A=$(mktemp /tmp/pelko-bench-a.XXXXXX)
  OUT_B=$(mktemp /tmp/pelko-bench-b.XXXXXX)
  interleave 5 "$@"
  local a b na nb r
  a=$(median_of "${TIMES_A[@]}")
  b=$(median_of "${TIMES_B[@]}")
  [ "$b" -gt 0 ] || b=1
  na=$(awk 'NR == 1 { print $2 }' "$OUT_A")
  nb=$(wc -l <"$OUT_B")
  if declare -F ours_results >/dev/null && declare -F reference_results >/dev/null; then
    ours_results <"$OUT_A" >"$OUT_A.cmp"
    reference_results <"$OUT_B" >"$OUT_B.cmp"
    same_results "$label" "$OUT_A.cmp" "$OUT_B.cmp"
    na=$(wc -l <"$OUT_A.cmp")
    nb=$(wc -l <"$OUT_B.cmp")
    [ "$na" -gt 0 ] || { echo "FAILED: $label: no answers on either side (a question must match)" >&2; exit 1; }
    rm -f "$OUT_A.cmp" "$OUT_B.cmp"
  else
    echo "$na" >"$OUT_A.cmp"
    if [ -n "$ROW_CAP" ] && [ "$nb" -gt "$ROW_CAP" ]; then echo "$ROW_CAP"; else echo "$nb"; fi >"$OUT_B.cmp"
    same_results "$label (number of results)" "$OUT_A.cmp" "$OUT_B.cmp"
    rm -f "$OUT_A.cmp" "$OUT_B.cmp"
  fi
  rm -f "$OUT_A" "$OUT_B"
  r=$(ratio_of "$a" "$b")
  printf '%-46s %8s ms %8s ms %7s %7s %7s %s\n' "$label" "$a" "$b" "$r" "$na" "$nb" \
    "$([ -z "$ROW_GOAL" ] || goal_verdict "$r" "$ROW_GOAL")"
}

# Starts the Node test relay on a free loopback port for the rest of the script and sets relay_port (and relay_pid,
# its process). The relay ends when its standard input (fd 3 here) closes, that is when the script exits.
start_test_relay() {
  bash scripts/install-fixtures.sh >/dev/null
  relay_reports=$(mktemp)
  trap 'rm -f "$relay_reports"' EXIT
  exec 3> >(exec node tests/fixtures/relay/relay.js >"$relay_reports")
  relay_pid=$!
  relay_port=
  for _ in $(seq 100); do
    relay_port=$(sed -n 's/.*"event":"listening","port":\([0-9]*\).*/\1/p' "$relay_reports")
    [ -n "$relay_port" ] && break
    sleep 0.1
  done
  [ -n "$relay_port" ] || { echo "the test relay did not start" >&2; exit 1; }
}
