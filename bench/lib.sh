# Shared by the benchmark scripts (source it from the repository root).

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
  cmake --build "$build" --target "$target" -j4 >/dev/null
  realpath "$build/$target"
}

# Runs the command 5 times and prints the median wall time in milliseconds, process start included.
median_ms() {
  local times=() s e
  for _ in 1 2 3 4 5; do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s%N)
    times+=($(((e - s) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

# One table of timed questions, ours beside a reference tool.
#   row_header <question title> <result-size title>
#   row <label> <our command...> -- <reference command...>
# A row shows both medians, their ratio and the size of both answers (ours: the second figure the driver prints;
# the reference: its output lines), to show that both answered the same question.
row_header() {
  printf '%-46s %11s %11s %7s %7s %7s\n' "$1" "pelko" "reference" "ratio" "$2" "ref"
}
row() {
  local label=$1
  shift
  local ours=() ref=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  ref=("$@")
  local a b na nb
  a=$(median_ms "${ours[@]}")
  b=$(median_ms "${ref[@]}")
  [ "$b" -gt 0 ] || b=1
  na=$("${ours[@]}" 2>/dev/null | awk 'NR == 1 {print $2}' || true)
  nb=$("${ref[@]}" 2>/dev/null | wc -l || true)
  printf '%-46s %8s ms %8s ms %7s %7s %7s\n' "$label" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.2fx", a/b}')" \
    "$na" "$nb"
}

# Starts the Node test relay on a free loopback port for the rest of the script and sets relay_port. The relay
# ends when its standard input (fd 3 here) closes, that is when the script exits.
start_test_relay() {
  bash scripts/install-fixtures.sh >/dev/null
  relay_reports=$(mktemp)
  trap 'rm -f "$relay_reports"' EXIT
  exec 3> >(exec node tests/fixtures/relay/relay.js >"$relay_reports")
  relay_port=
  for _ in $(seq 100); do
    relay_port=$(sed -n 's/.*"event":"listening","port":\([0-9]*\).*/\1/p' "$relay_reports")
    [ -n "$relay_port" ] && break
    sleep 0.1
  done
  [ -n "$relay_port" ] || { echo "the test relay did not start" >&2; exit 1; }
}

# The machine's load average, printed beside every set of figures: the figures mean little on a busy machine.
print_load() {
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}
