"""What the checks that run a clang tool on the build's sources share (scripts/check-clang.py, scripts/check-tidy.py):
reading the compile database, the sources a unity file stands for, and the parallel runs, each with the CPU time it
took and an optional limit on it.

A unity build lists `unity_*.cxx` files in the database in place of the sources they include; `units` keeps each
database entry as one unit and names the sources it holds, so a check can run either on the units or on each source
alone with its unit's command (`entry_for`).
"""
import json
import os
import re
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNITY_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


@dataclass
class Unit:
    """One entry of the compile database: a source, or a unity file and the sources it includes (in its order)."""
    entry: dict
    sources: list  # paths relative to ROOT
    unity: bool = False

    @property
    def name(self):
        """The source, or the unity file's name and the sources it holds."""
        if not self.unity:
            return self.sources[0]
        return f"{os.path.basename(self.entry['file'])} ({', '.join(self.sources)})"


@dataclass
class Run:
    code: int
    out: str
    err: str
    cpu: float  # user + system seconds of the process and its children
    over_limit: bool = False  # stopped for using more CPU time than allowed


def jobs():
    """Parallel runs: JOBS, else one per core."""
    return int(os.environ.get("JOBS") or os.cpu_count() or 1)


def load_entries(build, tool):
    """The build's compile database; exits with a message naming `tool` when the build is not configured."""
    database = os.path.join(build, "compile_commands.json")
    if not os.path.exists(database):
        print(f"{tool}: {database} is missing; configure the build first", file=sys.stderr)
        sys.exit(1)
    with open(database) as f:
        return json.load(f)


def unity_sources(path):
    """The sources a CMake unity file includes (absolute paths), or None when `path` is not one."""
    if not os.path.basename(path).startswith("unity_") or not path.endswith((".cxx", ".cpp")):
        return None
    with open(path, encoding="utf-8") as f:
        return [os.path.normpath(p) for p in UNITY_INCLUDE.findall(f.read())]


def units(entries, roots, prefixes=("",)):
    """The database's C++ units holding a source under one of `roots` that starts with one of `prefixes` (paths
    relative to the repository), each listed once, in path order. A unity file is kept whole with all its sources."""
    chosen = {}
    for e in entries:
        path = os.path.normpath(os.path.join(e.get("directory", ""), e["file"]))
        if not path.endswith((".cpp", ".cxx")) or path in chosen:
            continue
        members = unity_sources(path)
        unity = members is not None
        rels = [os.path.relpath(p, ROOT) for p in (members if unity else [path])]
        if any(r.startswith(roots) and r.startswith(prefixes) for r in rels):
            chosen[path] = Unit(dict(e, file=path), rels, unity)
    return sorted(chosen.values(), key=lambda u: u.sources[0])


def arguments(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def names_file(entry, arg):
    """True when the command argument `arg` is the entry's own source file (written relative or absolute)."""
    return os.path.normpath(os.path.join(entry["directory"], arg)) == entry["file"]


def entry_for(unit, source):
    """A database entry compiling `source` (one of the unit's, relative to ROOT) alone with the unit's flags."""
    path = os.path.join(ROOT, source)
    args = [path if names_file(unit.entry, a) else a for a in arguments(unit.entry)]
    return {"directory": unit.entry["directory"], "arguments": args, "file": path}


def write_database(entries):
    """A folder holding a compile database of `entries` (the caller removes it)."""
    folder = tempfile.mkdtemp(prefix="source-runs-")
    with open(os.path.join(folder, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    return folder


def run(command, cwd, cpu_limit=None):
    """Runs `command`, collecting its output and the CPU time it used. With `cpu_limit` (seconds) the kernel stops it
    once it has used that much CPU time (a busy machine slows it, but does not bring the limit nearer)."""
    if cpu_limit:
        # SIGXCPU at the limit lets a clang tool print where it was; SIGKILL ten seconds later if it does not end.
        command = ["prlimit", f"--cpu={int(cpu_limit)}:{int(cpu_limit) + 10}", "--", *command]
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=err, stdin=subprocess.DEVNULL, text=True)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Run(p.returncode, out.read(), err.read(), usage.ru_utime + usage.ru_stime,
                   p.returncode in (-signal.SIGXCPU, -signal.SIGKILL) and cpu_limit is not None)


def run_all(items, work, parallel=None):
    """`work(item)` for every item, `parallel` at a time (default: `jobs()`); the results in the items' order, each
    as soon as it and those before it are done."""
    with ThreadPoolExecutor(max_workers=parallel or jobs()) as pool:
        yield from pool.map(work, items)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime
