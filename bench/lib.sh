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
