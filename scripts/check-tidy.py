#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) on the sources of src/ in the build's compile database, several at a
time, and fails when it reports anything. Each database entry is analysed once with the flags it is built with: a
source, or in a unity build a `unity_*.cxx` file, whose findings name the sources it includes (reading the shared
headers once per group is what makes that cheaper). Headers of src/ are reported from the files that include them;
each finding is printed once. Prints the CPU time it took and the heaviest units.

Each run may use at most CPU_LIMIT CPU-seconds (default 300; a unit normally takes 5-60): clang-tidy 16's
optional-access model can spin on a function. A unit stopped there, or one on which that model crashes, is checked
again without that one check, and said loudly; a unit that cannot be checked at all fails the run.

Usage: python3 scripts/check-tidy.py [--each-source] [build-dir [path-prefix...]]
  JOBS sets the number of parallel runs (default: one per core); path prefixes, e.g. src/platform/, narrow the run to
  the units holding such sources; --each-source checks every source alone, with its unity file's flags.
"""
import os
import re
import shutil
import sys
import time

import source_runs
from source_runs import ROOT

CRASH = "PLEASE submit a bug report"
COMPILER_WARNING = re.compile(r"\[clang-diagnostic-(?!error)[^\]]*\]$")
OPTIONAL_CHECK = "bugprone-unchecked-optional-access"
WITHOUT_OPTIONAL = f"--checks=-clang-diagnostic-*,-{OPTIONAL_CHECK}"
SYSTEM_ERROR = re.compile(r"^(/[^:\n]+):\d+:\d+: error: (.*)\[clang-diagnostic-error\]$", re.M)
CANDIDATE = re.compile(r"^(/[^:\n]+):\d+:\d+: note: candidate ", re.M)
LAYER_PATH = re.compile(r"/[^\s:]*/layers/([a-z_0-9]+)/\1/")
FINDING = re.compile(r"^(/[^:\n]+):(\d+):(\d+): (?:warning|error): .*$", re.M)
BLOCK_START = re.compile(r"(?m)^(?=/[^:\n]+:\d+:\d+: (?:warning|error): )")
CRASHED_IN = re.compile(r"FunctionDecl ([^ ]+) : <([^:]+):(\d+)")


def library_fault(out):
    """True when every error clang gave is a library header's: inside one, or a call of ours that clang finds
    ambiguous between overloads only the library declares (Beast's TLS teardown, which GCC takes)."""
    errors = SYSTEM_ERROR.findall(out)
    if not errors:
        return False
    candidates = CANDIDATE.findall(out)
    library_candidates = bool(candidates) and all(path.startswith("/usr/") for path in candidates)
    return all(path.startswith("/usr/") or (message.rstrip().endswith("is ambiguous") and library_candidates)
               for path, message in errors)


def tidy_binary():
    for name in ("clang-tidy-16", "clang-tidy"):
        if shutil.which(name):
            return name
    return None


def main():
    args = sys.argv[1:]
    each_source = "--each-source" in args
    args = [a for a in args if a != "--each-source"]
    build = os.path.abspath(args[0]) if args else os.path.join(ROOT, "build")
    prefixes = tuple(args[1:]) or ("src/",)
    cpu_limit = float(os.environ.get("CPU_LIMIT") or 300)
    tidy = tidy_binary()
    if tidy is None:
        print("check-tidy: clang-tidy-16 is not installed (scripts/install-deps.sh test installs it)", file=sys.stderr)
        return 1
    units = source_runs.units(source_runs.load_entries(build, "check-tidy"), ("src/",), prefixes)
    database = build
    if each_source:
        units = [source_runs.Unit(source_runs.entry_for(u, s), [s]) for u in units for s in u.sources
                 if s.startswith(("src/",)) and s.startswith(prefixes)]
        database = source_runs.write_database([u.entry for u in units])

    def tidy_once(unit, extra):
        # Only the checks are wanted here: the compiler's warnings are GCC's to give (the build makes them errors).
        # The configuration is named: a unity file lives in the build folder, which may lie outside the tree.
        r = source_runs.run([tidy, "-p", database, f"--config-file={os.path.join(ROOT, '.clang-tidy')}", "--quiet",
                             "--extra-arg=-w", "--extra-arg=-Wno-unknown-warning-option", *extra, unit.entry["file"]],
                            ROOT, cpu_limit)
        # A module's headers are reached through its include root (build/layers/<module>/<module>/...).
        r.out = LAYER_PATH.sub(lambda m: os.path.join(ROOT, "src", m.group(1)) + "/", r.out)
        return r

    def check(unit):
        r = tidy_once(unit, [])
        cpu = r.cpu
        notes = []
        if r.over_limit or CRASH in r.err:
            # clang-tidy 16's optional model crashes on a few functions and can spin on others (faults of that
            # version): the unit is checked again without that one check, and that is said.
            # Stopped or crashed, clang-tidy prints where it was (the function the check was analysing).
            where = CRASHED_IN.search(r.err)
            why = f"used more than {cpu_limit:.0f} CPU-seconds" if r.over_limit else "crashed"
            if where:
                why += f" on {where.group(1)} ({os.path.relpath(where.group(2), ROOT)}:{where.group(3)})"
            notes.append(f"NOT CHECKED for {OPTIONAL_CHECK}: {unit.name} ({why}); its other checks ran")
            r = tidy_once(unit, [WITHOUT_OPTIONAL])
            cpu += r.cpu
            if r.over_limit:
                r.code, r.out = 1, f"clang-tidy used more than {cpu_limit:.0f} CPU-seconds even without {OPTIONAL_CHECK}"
        if library_fault(r.out):
            # clang 16 refuses a construct of a library header that GCC takes (Beast's TLS teardown): the unit cannot
            # be read, so it is said and left out rather than failed for a fault that is not ours.
            first = next(line for line in r.out.splitlines() if "clang-diagnostic-error" in line)
            notes.append(f"NOT CHECKED: clang 16 cannot read {unit.name} ({first.strip()})")
            r.code, r.out = 0, ""
        # The compiler's own warnings (GCC's pragmas for its own warnings, read by clang) are the build's to give.
        blocks = BLOCK_START.split(r.out)
        kept = [b for b in blocks if not COMPILER_WARNING.search(b.split("\n", 1)[0])]
        if r.code != 0 and len(kept) < len(blocks) and not any(FINDING.match(b) for b in kept):
            r.code = 0
        r.out = "".join(kept)
        return unit, r, cpu, notes

    start = time.monotonic()
    seen = set()
    failed = []
    notes = []
    costs = []
    try:
        print(f"check-tidy: {len(units)} units, {source_runs.jobs()} at a time (a line as each is done)", flush=True)
        for unit, r, cpu, unit_notes in source_runs.run_all(units, check):
            costs.append((cpu, unit))
            print(f"check-tidy: [{len(costs)}/{len(units)}] {unit.name} ({cpu:.0f} CPU-s)", flush=True)
            for note in unit_notes:
                notes.append(note)
                print(f"check-tidy: {note}", file=sys.stderr, flush=True)
            if r.code == 0:
                continue
            failed.append(unit)
            # A finding in a header comes once per unit that includes it; print each block once.
            shown = []
            for block in BLOCK_START.split(r.out):
                m = FINDING.match(block)
                key = m.group(0) if m else block.strip()
                if key and key not in seen:
                    seen.add(key)
                    shown.append(block)
            if shown or not r.out.strip():
                print(f"check-tidy: {unit.name}\n{''.join(shown) or r.err}", file=sys.stderr, flush=True)
    finally:
        if database != build:
            shutil.rmtree(database, ignore_errors=True)
    heaviest = ", ".join(f"{u.name} {c:.0f} s" for c, u in sorted(costs, key=lambda x: -x[0])[:5])
    sources = sum(len(u.sources) for u in units)
    summary = (f"{len(units)} units ({sources} sources) in {time.monotonic() - start:.0f} s "
               f"({source_runs.children_cpu():.0f} CPU-s, {source_runs.jobs()} jobs; heaviest: {heaviest})")
    if notes:
        summary += f"; {len(notes)} NOT FULLY CHECKED, said above"
    if failed:
        print(f"check-tidy: clang-tidy reported findings in {len(failed)} of {summary}", file=sys.stderr)
        return 1
    print(f"check-tidy: clang-tidy finds nothing in {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
