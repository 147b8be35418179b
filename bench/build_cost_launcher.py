#!/usr/bin/python3
"""Runs one compile command and appends its CPU time to $PELKO_BUILD_COST_LOG.

bench/build_cost.sh names this file as the build's compiler launcher (in ccache's place), so each compile unit's
user and system time is the compiler's own, read from the kernel when it ends, whatever else the machine runs.
Line written: "<user seconds> <system seconds> <object file>".
"""
import os
import sys


def main():
    argv = sys.argv[1:]
    if argv and os.path.basename(argv[0]) == "ccache":  # run as `ccache <compiler> ...`
        argv = argv[1:]
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    log = os.environ.get("PELKO_BUILD_COST_LOG")
    if log and "-c" in argv and "-o" in argv:
        output = argv[argv.index("-o") + 1]
        with open(log, "a") as f:
            f.write(f"{usage.ru_utime:.3f} {usage.ru_stime:.3f} {output}\n")
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
