#!/usr/bin/env python3
"""Checks that clang accepts every C++ source that GCC builds: each file of the build's compile database (src/ and
tests/) is read with `clang++ -fsyntax-only` under the same definitions and include roots, so a construct only GCC
takes (an attribute in a place clang refuses, a GCC-only extension) fails here instead of in a sanitizer or fuzzing
build. In a unity build each `unity_*.cxx` file is read as GCC compiles it, with the sources it includes. Nothing is
compiled to code, so it costs a fraction of a second build.

Usage: python3 scripts/check-clang.py [build-dir [path-prefix...]]   (JOBS sets the number of parallel runs; default:
one per core; path prefixes, e.g. src/platform/, narrow the check to the units holding such files)
"""
import os
import shutil
import sys
import tempfile

import source_runs
from source_runs import ROOT

CHECKED = ("src/", "tests/")
# GCC's own options, and those that only matter when code is made.
DROPPED = {"-fpch-preprocess", "-Winvalid-pch", "-c", "-g", "-O0", "-O1", "-O2", "-O3", "-Werror"}
DROPPED_WITH_VALUE = {"-o"}


def clang_binary():
    for name in ("clang++-14", "clang++"):
        if shutil.which(name):
            return name
    return None


def clang_command(clang, entry, headers):
    """The entry's command for clang. The precompiled header's text is included from a copy in `headers`: beside the
    original lies GCC's compiled form, which clang would try to load."""
    args = source_runs.arguments(entry)
    out = [clang, "-fsyntax-only", "-w"]
    skip = False
    for i, a in enumerate(args[1:], start=1):
        if skip:
            skip = False
            continue
        if a in DROPPED_WITH_VALUE:
            skip = True
            continue
        if args[i - 1] == "-include" and a.endswith(".hxx"):
            copy = os.path.join(headers, a.replace("/", "_"))
            if not os.path.exists(copy):
                shutil.copyfile(a, copy)
            out.append(copy)
            continue
        if a in DROPPED or a.startswith("-W") or source_runs.names_file(entry, a):
            continue
        out.append(a)
    out.append(entry["file"])
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    checked = tuple(sys.argv[2:]) or CHECKED
    clang = clang_binary()
    if clang is None:
        print("check-clang: clang++ is not installed (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 1
    # Each unit as GCC compiles it: a source, or a unity file with the sources it holds.
    units = source_runs.units(source_runs.load_entries(build, "check-clang"), CHECKED, checked)
    headers = tempfile.mkdtemp(prefix="check-clang-")
    try:
        commands = [clang_command(clang, u.entry, headers) for u in units]

        def check(i):
            return units[i], source_runs.run(commands[i], units[i].entry["directory"])

        failed = 0
        for unit, r in source_runs.run_all(range(len(units)), check):
            if r.code != 0:
                failed += 1
                print(f"check-clang: {unit.name}\n{r.err}", file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(headers, ignore_errors=True)
    summary = f"{len(units)} units ({sum(len(u.sources) for u in units)} sources; {source_runs.children_cpu():.0f} CPU-s)"
    if failed:
        print(f"check-clang: clang refused {failed} of {summary}", file=sys.stderr)
        return 1
    print(f"check-clang: clang accepts all {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
