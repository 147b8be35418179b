#!/usr/bin/env python3
"""Names every native test that skipped itself, with its reason, from ctest's JUnit report.

A test that cannot run on this machine (no display, not root, a fixture not installed) says why and skips: ctest
counts it as skipped, not failed, so the run's status alone would read as a pass. This lists each one with the
reason it gave and exits with 1 when there is any, so that the test command can name them in its summary and fail
where nothing may be skipped (CI).

Usage: skipped-tests.py JUNIT_XML
"""
import re
import sys
import xml.etree.ElementTree as ET

# googletest's line for GTEST_SKIP: "<file>:<line>: Skipped", then the message on the lines after it.
SKIP_LINE = re.compile(r"^\S+:\d+: Skipped$")
SKIPPED_MARK = "[  SKIPPED ]"


def reason(output: str) -> str:
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if SKIP_LINE.match(line.strip()):
            said = []
            for after in lines[i + 1 :]:
                if after.startswith("[") or not after.strip():
                    break
                said.append(after.strip())
            return " ".join(said) or "(no reason given)"
    return "(no reason given)"


def skipped(report: str) -> list[tuple[str, str]]:
    found = []
    for case in ET.parse(report).getroot().iter("testcase"):
        output = "".join(node.text or "" for node in case.iter("system-out"))
        if case.find("skipped") is not None or SKIPPED_MARK in output:
            found.append((case.get("name", "?"), reason(output)))
    return found


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = skipped(sys.argv[1])
    for name, why in found:
        print(f"  skipped: {name}: {why}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
