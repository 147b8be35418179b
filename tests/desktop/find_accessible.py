#!/usr/bin/python3
# Waits until the running application with the given process id shows an element of the given role and name in
# its accessibility tree (AT-SPI, as screen readers see it). Exit status 0 when found, printing the element's
# position and size in the window ("x y width height"); 1 when not found in time.
# Usage: find_accessible.py PID ROLE NAME TIMEOUT_SECONDS
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def nodes(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from nodes(child, depth + 1)


def describe(node):
    try:
        return node.get_role_name(), node.get_name()
    except Exception:
        return None


def main():
    pid, role, name, timeout = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
    deadline = time.monotonic() + timeout
    seen = []
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        seen = []
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is None or app.get_process_id() != pid:
                    continue
            except Exception:
                continue
            for node in nodes(app):
                d = describe(node)
                if d is None:
                    continue
                seen.append(d)
                if d == (role, name):
                    box = node.get_extents(Atspi.CoordType.WINDOW)
                    print(box.x, box.y, box.width, box.height)
                    return 0
        time.sleep(0.25)
    print("not found; last seen:", [d for d in seen if d[1]][:60], file=sys.stderr)
    return 1


sys.exit(main())
