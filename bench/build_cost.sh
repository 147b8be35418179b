#!/usr/bin/env bash
# What a build costs from an empty compiler cache: the CPU time (user + system) of each compile unit, heaviest
# first, and of the whole build, as a newcomer's first `scripts/run.sh` or `scripts/test.sh` pays it.
#
#   bash bench/build_cost.sh app  [build-dir]   the app alone, configured as scripts/run.sh does (default build-cost-app)
#   bash bench/build_cost.sh test [build-dir]   everything scripts/test.sh builds (default build-cost-test)
#
# The build folder is made afresh and ccache is out of the way (CCACHE_DISABLE=1, and the compiler launcher is
# bench/build_cost_launcher.py, which records each compile's CPU time from the kernel as the compiler ends). GCC 12
# has no -ftime-trace; with PHASES=N (default 1) the N heaviest units are compiled once more alone with
# -ftime-report, and the phases that took most of their time are printed. JOBS sets the parallel compiles (default
# 4); TOP the number of units listed (default 30). CPU time is what the machine's load disturbs least, but a
# loaded machine still slows every compile somewhat: the load average is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
kind=${1:-app}
jobs=${JOBS:-4}
top=${TOP:-30}
phases=${PHASES:-1}
# The same configurations as scripts/run.sh and scripts/build.sh (as scripts/test.sh calls it).
case "$kind" in
  app)
    build=${2:-build-cost-app}
    configure=(-DCMAKE_BUILD_TYPE=Release -DPELKO_TEST_BUILD=OFF -DPELKO_BUILD_TESTS=OFF)
    target=pelko
    ;;
  test)
    build=${2:-build-cost-test}
    configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_TEST_BUILD=ON -DPELKO_WERROR=ON)
    target=all
    ;;
  *)
    echo "usage: bash bench/build_cost.sh app|test [build-dir]" >&2
    exit 2
    ;;
esac

export CCACHE_DISABLE=1
export PELKO_BUILD_COST_LOG=$PWD/$build/compile-cpu.log
# RESUME=1 continues a build that stopped (after mending the unit that failed) instead of starting afresh: each
# unit's figure is then its last compile's, and the whole-build figures cover the last run alone.
if [ -z "${RESUME:-}" ]; then
  rm -rf "$build"
  cmake -S . -B "$build" -G Ninja "${configure[@]}" -DCCACHE_PROGRAM="$PWD/bench/build_cost_launcher.py" >/dev/null
  : >"$PELKO_BUILD_COST_LOG"
fi
echo "build of $kind ($target) in $build from an empty cache, $jobs jobs, $(git rev-parse --short HEAD)"
print_load
TIMEFORMAT='%R %U %S'
if ! { time cmake --build "$build" --target "$target" -j"$jobs" -- -k 0 >"$build/build-output.log" 2>&1; } 2>"$build/build-time"; then
  tail -30 "$build/build-output.log" >&2
  echo "FAILED: the build failed (log: $build/build-output.log)" >&2
  exit 1
fi
print_load

python3 - "$build" "$top" "$phases" <<'PY'
import json, os, re, shlex, subprocess, sys

build, top, phases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
wall, user, system = (float(v) for v in open(os.path.join(build, "build-time")).read().split())
last = {}
for line in open(os.path.join(build, "compile-cpu.log")):
    u, s, out = line.split(maxsplit=2)
    last[out.strip()] = (float(u) + float(s), float(u), float(s), out.strip())
units = sorted(last.values(), reverse=True)
steps = {}
for line in open(os.path.join(build, ".ninja_log")):
    if line.startswith("#"):
        continue
    start, end, _mtime, out, _hash = line.split("\t")
    steps[out] = (int(end) - int(start)) / 1000
compile_cpu = sum(u[0] for u in units)
other = sum(t for out, t in steps.items() if out not in {u[3] for u in units})

def name(out):
    # A unity unit (cmake/Unity.cmake) is named by its group and the sources it holds.
    unity = re.match(r"^(CMakeFiles/[^/]*\.dir/Unity/unity_(.+)_cxx\.cxx)\.o$", out)
    if unity:
        text = open(os.path.join(build, unity.group(1))).read()
        sources = [os.path.splitext(p.split("/src/", 1)[-1])[0] for p in re.findall(r'#include "([^"]+)"', text)]
        return f"group {unity.group(2)}: " + " ".join(sources)
    return re.sub(r"^CMakeFiles/[^/]*\.dir/", "", out)

print(f"whole build: {wall / 60:.1f} min wall, {(user + system) / 60:.1f} CPU-min "
      f"({user:.0f} s user, {system:.0f} s system), {len(steps)} steps")
print(f"compile units: {len(units)}, {compile_cpu / 60:.1f} CPU-min; over 30 s: "
      f"{sum(1 for u in units if u[0] > 30)}; the other steps (links, page, embedding) {other:.0f} s wall in all")
print(f"{'CPU s':>7} {'user':>7} {'sys':>6} {'wall s':>7}  unit (heaviest first)")
for total, u, s, out in units[:top]:
    print(f"{total:7.1f} {u:7.1f} {s:6.1f} {steps.get(out, 0):7.1f}  {name(out)}")

if phases > 0:
    by_object = {}
    for c in json.load(open(os.path.join(build, "compile_commands.json"))):
        argv = shlex.split(c["command"])
        by_object[os.path.normpath(os.path.join(c["directory"], argv[argv.index("-o") + 1]))] = (c["directory"], argv)
    for total, _u, _s, out in units[:phases]:
        found = by_object.get(os.path.normpath(os.path.join(build, out)))
        if not found:
            continue
        directory, argv = found
        argv = list(argv)
        argv[argv.index("-o") + 1] = "/dev/null"
        report = subprocess.run(argv + ["-ftime-report"], cwd=directory, capture_output=True, text=True).stderr
        rows = []
        for line in report.splitlines():
            m = re.match(r"\s*(.+?)\s*:\s*([\d.]+)\s*\(\s*\d+%\)\s*([\d.]+)\s*\(\s*\d+%\)\s*([\d.]+)", line)
            if m and not m.group(1).startswith("TOTAL"):
                rows.append((float(m.group(2)) + float(m.group(3)), m.group(1)))
        rows.sort(reverse=True)
        print(f"\n-ftime-report of {name(out)} ({total:.0f} CPU-s in the build): the phases that took most")
        for cpu, phase in rows[:10]:
            print(f"  {cpu:6.1f} s  {phase}")
PY
