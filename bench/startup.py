#!/usr/bin/python3
"""Start-up of the app beside a bare WebKitGTK window showing the same page: wall time from process start to the
page's "load finished", and peak memory (the app's own peak resident size plus its web and network helper
processes at that moment). One unrecorded round warms the disk cache; then the two take turns (`RUNS`, default 15).
Prints per side the median, the mean without the fastest and slowest fifth, and the range, and the ratio of the
medians beside the median and range of the ratios of each turn, with the load average. Goal: start-up within 1.1x
of the bare window, memory within 1.2x. Without a display it runs itself under `xvfb-run -a`, and without a session
bus under `dbus-run-session` (a desktop always has one; without it each side would start one on the spot). The bare
window is compiled into a temporary folder, and the app runs with a temporary home; both are removed at the end
(nothing is written into the build folder given)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def tree_rss_kib(pid):
    """Peak resident size of pid plus the current size of every descendant, in KiB."""
    def status(p, key):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith(key):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def children(p):
        out = []
        try:
            for t in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{t}/children") as f:
                    out += [int(c) for c in f.read().split()]
        except OSError:
            pass
        return out

    total = status(pid, "VmHWM:")
    stack = children(pid)
    while stack:
        c = stack.pop()
        total += status(c, "VmHWM:")
        stack += children(c)
    return total


def print_load():
    one, five, fifteen = os.getloadavg()
    print(f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} cores")


def run_once(argv, env, marker_stream):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE if marker_stream == "stdout" else subprocess.DEVNULL,
                            stderr=subprocess.PIPE if marker_stream == "stderr" else subprocess.DEVNULL, text=True)
    stream = proc.stdout if marker_stream == "stdout" else proc.stderr
    elapsed = None
    for line in stream:
        if "page loaded" in line:
            elapsed = time.monotonic() - start
            break
    time.sleep(0.3)  # let the first frame settle before reading memory
    memory = tree_rss_kib(proc.pid)
    proc.kill()
    proc.wait()
    if elapsed is None:
        raise SystemExit(f"{argv[0]} never reported the page as loaded")
    return elapsed, memory


def trimmed_mean(values):
    """The mean without the fastest and the slowest fifth."""
    ordered = sorted(values)
    cut = len(ordered) // 5
    kept = ordered[cut:len(ordered) - cut] or ordered
    return sum(kept) / len(kept)


def rerun_under(wrapper):
    os.execvp(wrapper[0], wrapper + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:])


def main():
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        if not shutil.which("xvfb-run"):
            raise SystemExit("needs a display, or xvfb-run to make one")
        rerun_under(["xvfb-run", "-a"])
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
        rerun_under(["dbus-run-session", "--"])
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "build")
    runs = int(os.environ.get("RUNS", "15"))
    app = os.path.join(build, "pelko")
    page = os.path.join(build, "page")  # the page as the build embedded it
    scratch = tempfile.mkdtemp(prefix="pelko-bench-")
    try:
        measure(app, page, runs, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def measure(app, page, runs, scratch):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bare = os.path.join(scratch, "bare_webview")
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], text=True).split()
    subprocess.check_call(["cc", "-O2", "-o", bare, os.path.join(repo, "bench", "bare_webview.c")] + flags)

    home = os.path.join(scratch, "home")
    os.mkdir(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_STATE_HOME=os.path.join(home, "state"), PELKO_PROFILE="Bench",
               PELKO_API_URL="http://127.0.0.1:9", PELKO_LOG="debug", NO_AT_BRIDGE="1")
    sides = (("bare WebKitGTK window", [bare, page], "stdout"), ("pelko", [app], "stderr"))
    samples = {name: [] for name, _, _ in sides}
    print_load()
    # A first round unrecorded (the disk cache); then the two sides in turns, so that a change in the machine's load
    # falls on both; each run must reach the loaded page (run_once stops the benchmark otherwise).
    for name, argv, stream in sides:
        run_once(argv, env, stream)
    for _ in range(runs):
        for name, argv, stream in sides:
            samples[name].append(run_once(argv, env, stream))
    print(f"start-up to loaded page and peak memory, {runs} runs in turns (page: {page})")
    print(f"  {'':24s} {'median':>8s} {'trimmed':>8s} {'fastest':>8s} {'slowest':>8s}   {'memory':>9s}")
    for name, runs_of in samples.items():
        ms = [t * 1000 for t, _ in runs_of]
        mib = statistics.median(m for _, m in runs_of) / 1024
        print(f"  {name:24s} {statistics.median(ms):5.0f} ms {trimmed_mean(ms):5.0f} ms {min(ms):5.0f} ms "
              f"{max(ms):5.0f} ms   {mib:5.1f} MiB")
    bare, app = samples["bare WebKitGTK window"], samples["pelko"]
    bt, pt = statistics.median(t for t, _ in bare), statistics.median(t for t, _ in app)
    bm, pm = statistics.median(m for _, m in bare), statistics.median(m for _, m in app)
    turns = sorted(a[0] / b[0] for a, b in zip(app, bare))
    verdict = "met" if pt / bt <= 1.1 and pm / bm <= 1.2 else "NOT MET"
    print(f"  ratio pelko / bare        time {pt / bt:.2f}x (per turn median {statistics.median(turns):.2f}x, "
          f"{turns[0]:.2f}-{turns[-1]:.2f}x)   memory {pm / bm:.2f}x")
    print(f"  goal: time within 1.1x, memory within 1.2x: {verdict}")
    print_load()


if __name__ == "__main__":
    main()
