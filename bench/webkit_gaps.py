#!/usr/bin/env python3
"""Where the web process's main thread spent the long gaps of a chat benchmark measurement.

Reads what `PELKO_BENCH_PERF=<prefix>` recorded for one scenario (`<prefix>.<scenario>`, perf's samples with call
chains, and `<prefix>.<scenario>.gaps.json`, the page's gaps and their CPU on the monotonic clock) and prints the
share of each kind of work among the samples inside the gaps over 50 ms and outside them. Debian's WebKitGTK has no
symbols, so the kinds are told apart by what the library calls and by the few addresses that matter (the solid fill
of a rectangle of pixels); a sample in none of them is "engine, other".

    python3 bench/webkit_gaps.py /tmp/perf/nogl.answer
"""
import collections
import json
import subprocess
import sys

# Skia's fill of a rectangle with one 32-bit value (`rep stos` over each row), in libwebkit2gtk-4.1.so.0.19.9.
RECT_FILL = range(0x379EFB0, 0x379EFF6)


def kind(stack):
    leaf = stack[0] if stack else ""
    whole = " ".join(stack)
    address = leaf.split()[0] if leaf else ""
    if "libwebkit2gtk" in leaf and address and int(address, 16) in RECT_FILL:
        return "filling pixels (a rectangle of one colour)"
    if "page_fault" in whole or "clear_page" in whole or "native_set_pte" in leaf:
        return "page faults (fresh memory touched)"
    if "sched_yield" in whole or "pas_lock" in whole:
        return "waiting for the allocator's lock (spinning)"
    if "munmap" in whole or "mmap" in whole or "shmem" in whole:
        return "mapping and unmapping memory"
    if "libharfbuzz" in whole or "libicu" in whole:
        return "text shaping (HarfBuzz, ICU)"
    if "libjavascriptcore" in leaf or "perf-" in leaf:
        return "JavaScript and its heap"
    if "libwebkit2gtk" in leaf:
        return "engine, other"
    if "kernel" in leaf or leaf.startswith("ffffffff"):
        return "kernel, other"
    return "other libraries"


def main():
    prefix = sys.argv[1]
    gaps_file = json.load(open(prefix + ".gaps.json"))
    offset = gaps_file["monoOffset"]
    long_gaps = [
        ((start - offset) / 1000, (end - offset) / 1000, cpu)
        for (start, end), cpu in zip(gaps_file["gaps"], gaps_file["cpu"])
        if end - start > 50
    ]
    script = subprocess.run(
        ["perf", "script", "-i", prefix, "-F", "time,ip,sym,dso", "--no-inline"],
        capture_output=True, text=True, check=True,
    ).stdout
    inside, outside = collections.Counter(), collections.Counter()
    at, stack = None, []

    def close():
        if at is not None:
            counter = inside if any(a <= at <= b for a, b, _ in long_gaps) else outside
            counter[kind(stack)] += 1

    for line in script.splitlines():
        if line and not line[0].isspace() and line.rstrip().endswith(":"):
            close()
            at, stack = float(line.split(":")[0]), []
        elif line.strip():
            stack.append(line.strip())
    close()
    print(f"{len(long_gaps)} gaps over 50 ms, {sum(cpu for _, _, cpu in long_gaps):.0f} ms of main-thread CPU in them")
    for name, counter in (("inside the gaps over 50 ms", inside), ("outside them", outside)):
        total = sum(counter.values()) or 1
        print(f"{name}: {total} samples")
        for what, count in counter.most_common():
            print(f"  {100 * count / total:5.1f} %  {what}")


if __name__ == "__main__":
    main()
