#!/usr/bin/env python3
"""Checks that clang accepts every C++ source that GCC builds: each file of the build's compile database (src/ and
tests/) is read with `clang++ -fsyntax-only` under the same definitions and include roots, so a construct only GCC
takes (an attribute in a place clang refuses, a GCC-only extension) fails here instead of in a sanitizer or fuzzing
build. Nothing is compiled to code, so it costs a fraction of a second build.

Usage: python3 scripts/check-clang.py [build-dir [path-prefix...]]   (JOBS sets the number of parallel runs; default:
one per core; path prefixes, e.g. src/platform/, narrow the check to those files)
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import compile_database

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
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
        if a in DROPPED or a.startswith("-W") or a == entry["file"]:
            continue
        out.append(a)
    out.append(entry["file"])
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    checked = tuple(sys.argv[2:]) or CHECKED
    database = os.path.join(build, "compile_commands.json")
    clang = clang_binary()
    if clang is None:
        print("check-clang: clang++ is not installed (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 1
    if not os.path.exists(database):
        print(f"check-clang: {database} is missing; configure the build first", file=sys.stderr)
        return 1
    entries = compile_database.entries(build)
    chosen = []
    seen = set()
    for e in entries:
        rel = os.path.relpath(e["file"], ROOT)
        if rel.startswith(CHECKED) and rel.startswith(checked) and e["file"].endswith(".cpp") and rel not in seen:
            seen.add(rel)
            chosen.append(e)

    headers = tempfile.mkdtemp(prefix="check-clang-")
    commands = {e["file"]: clang_command(clang, e, headers) for e in chosen}

    def run(entry):
        p = subprocess.run(commands[entry["file"]], cwd=entry["directory"], capture_output=True, text=True)
        return os.path.relpath(entry["file"], ROOT), p.returncode, p.stderr

    jobs = int(os.environ.get("JOBS") or os.cpu_count() or 1)
    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for rel, code, err in pool.map(run, sorted(chosen, key=lambda e: e["file"])):
            if code != 0:
                failed += 1
                print(f"check-clang: {rel}\n{err}", file=sys.stderr, flush=True)
    shutil.rmtree(headers, ignore_errors=True)
    if failed:
        print(f"check-clang: clang refused {failed} of {len(chosen)} files", file=sys.stderr)
        return 1
    print(f"check-clang: clang accepts all {len(chosen)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
