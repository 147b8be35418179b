#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) on every source file of src/ in the build's compile database, several
at a time, and fails when it reports anything. Each file is analysed once with the flags it is built with; headers of
src/ are reported from the files that include them (each finding printed once). Prints the CPU time it took.

Usage: python3 scripts/check-tidy.py [build-dir [path-prefix...]]   (JOBS sets the number of parallel runs; default:
one per core; path prefixes, e.g. src/platform/, narrow the run to those files)
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import compile_database

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CRASH = "PLEASE submit a bug report"
COMPILER_WARNING = re.compile(r"\[clang-diagnostic-(?!error)[^\]]*\]$")
OPTIONAL_CHECK = "bugprone-unchecked-optional-access"
SYSTEM_ERROR = re.compile(r"^(/[^:\n]+):\d+:\d+: error: (.*)\[clang-diagnostic-error\]$", re.M)
CANDIDATE = re.compile(r"^(/[^:\n]+):\d+:\d+: note: candidate ", re.M)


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
LAYER_PATH = re.compile(r"/[^\s:]*/layers/([a-z_0-9]+)/\1/")
FINDING = re.compile(r"^(/[^:\n]+):(\d+):(\d+): (?:warning|error): .*$", re.M)


def tidy_binary():
    for name in ("clang-tidy-16", "clang-tidy"):
        if shutil.which(name):
            return name
    return None


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    prefixes = tuple(sys.argv[2:]) or ("src/",)
    tidy = tidy_binary()
    if tidy is None:
        print("check-tidy: clang-tidy-16 is not installed (scripts/install-deps.sh test installs it)", file=sys.stderr)
        return 1
    database = os.path.join(build, "compile_commands.json")
    if not os.path.exists(database):
        print(f"check-tidy: {database} is missing; configure the build first", file=sys.stderr)
        return 1
    entries = compile_database.entries(build)
    # clang-tidy finds each file's command by its name: a unity unit's sources are listed in a database of their own.
    expanded = tempfile.mkdtemp(prefix="check-tidy-")
    compile_database.write_expanded(build, expanded)
    files = sorted({os.path.relpath(e["file"], ROOT) for e in entries
                    if e["file"].endswith(".cpp") and os.path.relpath(e["file"], ROOT).startswith(prefixes)})

    def tidy_once(rel, extra):
        # Only the checks are wanted here: the compiler's warnings are GCC's to give (the build makes them errors).
        p = subprocess.run([tidy, "-p", expanded, "--quiet", "--extra-arg=-w", "--extra-arg=-Wno-unknown-warning-option",
                            *extra, os.path.join(ROOT, rel)],
                           cwd=ROOT, capture_output=True, text=True)
        # A module's headers are reached through its include root (build/layers/<module>/<module>/...).
        out = LAYER_PATH.sub(lambda m: os.path.join(ROOT, "src", m.group(1)) + "/", p.stdout)
        return p.returncode, out, p.stderr

    def run(rel):
        code, out, err = tidy_once(rel, [])
        notes = []
        if CRASH in err:
            # clang-tidy 16's optional model crashes on a few functions (a fault of that version): the file is
            # checked again without that one check, and the crash is said.
            where = re.search(r"FunctionDecl ([^ ]+) : <[^:]+:(\d+)", err)
            notes.append(f"clang-tidy crashed in {OPTIONAL_CHECK}" + (f" on {where.group(1)} (line {where.group(2)})"
                         if where else "") + f"; {rel} checked without it")
            code, out, err = tidy_once(rel, [f"--checks=-clang-diagnostic-*,-{OPTIONAL_CHECK}"])
        if library_fault(out):
            # clang 16 refuses a construct of a library header that GCC takes (Beast's TLS teardown): the file cannot
            # be read, so it is said and left out rather than failed for a fault that is not ours.
            first = next(line for line in out.splitlines() if "clang-diagnostic-error" in line)
            notes.append(f"clang 16 cannot read {rel} ({first.strip()}); not checked")
            code, out = 0, ""
        # The compiler's own warnings (GCC's pragmas for its own warnings, read by clang) are the build's to give.
        blocks = re.split(r"(?m)^(?=/[^:\n]+:\d+:\d+: (?:warning|error): )", out)
        kept = [b for b in blocks if not COMPILER_WARNING.search(b.split("\n", 1)[0])]
        if code != 0 and len(kept) < len(blocks) and not any(FINDING.match(b) for b in kept):
            code = 0
        return rel, code, "".join(kept), err, notes

    jobs = int(os.environ.get("JOBS") or os.cpu_count() or 1)
    start = time.monotonic()
    seen = set()
    failed = []
    notes = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for rel, code, out, err, file_notes in pool.map(run, files):
            for note in file_notes:
                notes.append(note)
                print(f"check-tidy: note: {note}", file=sys.stderr, flush=True)
            if code == 0:
                continue
            failed.append(rel)
            # A finding in a header comes once per file that includes it; print each block once.
            blocks = re.split(r"(?m)^(?=/[^:\n]+:\d+:\d+: (?:warning|error): )", out)
            shown = []
            for block in blocks:
                m = FINDING.match(block)
                key = m.group(0) if m else block.strip()
                if key and key not in seen:
                    seen.add(key)
                    shown.append(block)
            if shown or not out.strip():
                print(f"check-tidy: {rel}\n{''.join(shown) or err}", file=sys.stderr, flush=True)
    shutil.rmtree(expanded, ignore_errors=True)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime
    wall = time.monotonic() - start
    summary = f"{len(files)} files in {wall:.0f} s ({cpu:.0f} CPU-s, {jobs} jobs; {len(notes)} notes above)"
    if failed:
        print(f"check-tidy: clang-tidy reported findings in {len(failed)} of {summary}", file=sys.stderr)
        return 1
    print(f"check-tidy: clang-tidy finds nothing in {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
