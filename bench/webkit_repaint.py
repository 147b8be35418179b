# What one followed update of a growing text costs WebKitGTK's main thread when it paints without GL, as the app's
# window does on a machine with only software GL: a stand-alone page (no React, no app styles) whose box of text of
# the chat pane's size grows by `chars` characters every `every` ms while the view follows its end, each variant in
# a fresh MiniBrowser, in turns. Printed: the web process main thread's CPU per update (the kernel's schedstat, from
# the page's first update to the paint after its last), with the load.
#   python3 bench/webkit_repaint.py [variants] [rounds]   (under xvfb-run when there is no display)
# Variants (joined with "+"): box (the text in an overflow box followed by setting its scrollTop, as the chat
# transcript), document (the document itself scrolls, the box grows with its text), still (nothing follows), idle
# (nothing is added: only the follow's scroll), noscrollbar (`scrollbar-width: none` on the scroller), spinner (a
# spinning icon and a pulsing caret under the text, as while a turn runs), small (a box half as high).
import functools
import http.server
import os
import queue
import signal
import subprocess
import sys
import threading
import urllib.parse

MINIBROWSER = os.environ.get("PELKO_WEBKIT_BROWSER", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
UPDATES, EVERY_MS, CHARS = 50, 100, 100
# The first seconds after a load the engine repaints by itself (the document's overlay scrollbar showing and fading):
# the measurement starts well after them.
WAIT_MS = 12_000

PAGE = """<!doctype html><html lang="vi"><head><meta charset="utf-8"><style>
body { margin: 0; font: 14px/1.6 sans-serif; background: #fcfcfd; color: #1c1e24; }
#pane { width: 520px; height: 700px; overflow-y: auto; padding: 12px; box-sizing: border-box; }
.document #pane { height: auto; overflow: visible; }
.small #pane { height: 350px; }
.noscrollbar, .noscrollbar #pane { scrollbar-width: none; }
.spinner { display: inline-block; width: 13px; height: 13px; border: 2px solid #555; border-right-color: transparent;
  border-radius: 50%; animation: spin 1s linear infinite; }
.caret { display: inline-block; width: 6px; height: 16px; background: #4f46e5; animation: pulse 2s ease-in-out infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
@keyframes pulse { 50% { opacity: 0.35; } }
</style></head><body><div id="pane"><div id="text"></div></div><script>
const parts = new URLSearchParams(location.search).get("v").split("+");
const on = (flag) => parts.includes(flag);
for (const flag of ["document", "noscrollbar", "small"]) if (on(flag)) document.documentElement.classList.add(flag);
const pane = document.getElementById("pane");
const text = document.getElementById("text");
const word = (i) => ` từ ${i} đậm code xxxxxxxxxxxxxxxxxxxxxxxx`;
let i = 0;
const piece = (n) => { let s = ""; while (s.length < n) s += word(i++); return s.slice(0, n); };
// A transcript's worth of paragraphs, the last one growing.
for (let p = 0; p < 12; p++) text.append(Object.assign(document.createElement("p"), { textContent: piece(400) }));
let last = text.lastChild;
if (on("spinner")) pane.insertAdjacentHTML("beforeend", '<p><span class="caret"></span> <span class="spinner"></span> AI đang làm việc…</p>');
const scroller = on("document") ? document.scrollingElement : pane;
const follow = () => { if (!on("still")) scroller.scrollTop = scroller.scrollHeight; };
follow();
setTimeout(() => {
  fetch("/mark?start");
  let n = 0;
  const timer = setInterval(() => {
    if (!on("idle")) last.append(piece(CHARS));
    if (n % 20 === 19) text.append((last = document.createElement("p")));
    follow();
    if (++n === UPDATES) {
      clearInterval(timer);
      requestAnimationFrame(() => setTimeout(() => fetch("/mark?end"), 0));
    }
  }, EVERY_MS);
}, WAIT_MS);
</script></body></html>"""


def serve(page):
    marks = queue.Queue()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.startswith("/mark"):
                marks.put(self.path)
                self.send_response(204)
                self.end_headers()
                return
            body = page.encode()
            self.send_response(200)
            self.send_header("content-type", "text/html; charset=utf-8")
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, marks


def web_processes(root):
    table = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open(f"/proc/{entry}/stat").read()
        except OSError:
            continue
        close = stat.rindex(")")
        table.append((int(entry), int(stat[close + 2 :].split()[1]), stat[stat.index("(") + 1 : close]))
    found, todo = [], [root]
    while todo:
        parent = todo.pop()
        for pid, ppid, name in table:
            if ppid == parent:
                todo.append(pid)
                if name.startswith("WebKitWebProces"):
                    found.append(pid)
    return found


def cpu_ms(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e6


def measure(port, marks, variant):
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    url = f"http://127.0.0.1:{port}/?v={urllib.parse.quote(variant)}"
    browser = subprocess.Popen([MINIBROWSER, url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        marks.get(timeout=120)
        start = {pid: cpu_ms(pid) for pid in web_processes(browser.pid)}
        load = os.getloadavg()[0]
        marks.get(timeout=300)
        return max(cpu_ms(pid) - at for pid, at in start.items()) / UPDATES, load
    finally:
        os.killpg(browser.pid, signal.SIGTERM)
        browser.wait()


def main():
    variants = (sys.argv[1] if len(sys.argv) > 1 else "box,box+noscrollbar,box+idle,box+idle+noscrollbar,box+still,document,box+spinner+still").split(",")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    page = PAGE.replace("CHARS", str(CHARS)).replace("UPDATES", str(UPDATES)).replace("EVERY_MS", str(EVERY_MS)).replace("WAIT_MS", str(WAIT_MS))
    server, marks = serve(page)
    port = server.server_address[1]
    results = {v: [] for v in variants}
    print(f"WebKitGTK without GL, {UPDATES} updates of {CHARS} characters every {EVERY_MS} ms; main-thread CPU per update")
    for _ in range(rounds):
        for variant in variants:
            ms, load = measure(port, marks, variant)
            results[variant].append(ms)
            print(f"  {variant:28} {ms:6.2f} ms  (load {load:.1f})", flush=True)
    print("per variant, in turns:")
    for variant in variants:
        print(f"  {variant:28} " + " ".join(f"{ms:.1f}" for ms in results[variant]))
    server.shutdown()


if __name__ == "__main__":
    if not os.environ.get("DISPLAY") and not os.environ.get("PELKO_UNDER_XVFB"):
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv], dict(os.environ, PELKO_UNDER_XVFB="1"))
    main()
