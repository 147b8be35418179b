# What a screenful of a binary file's output costs WebKitGTK to lay out in the terminal's view, as decoded (each byte
# that is not UTF-8 a U+FFFD, and the characters of every script that random bytes make) against the same output as
# the page shows it (`shownText`: printable ASCII and "·") and against ordinary text of the same size. A stand-alone
# page (the terminal's font and wrapping, no React): 20 gatherings, each the last 600 lines of 256 KiB at most put
# in the view as the terminal does, the view scrolled to its end and laid out; each variant in a fresh MiniBrowser,
# in turns. Printed: the longest and the total time of the page's main thread in those layouts, with the load.
#   python3 bench/terminal_binary.py [rounds]   (under xvfb-run when there is no display)
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import webkit_repaint as wk  # noqa: E402  (its server and browser)

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #fcfcfd; color: #1c1e24; }
#log { width: 560px; height: 176px; overflow: auto; padding: 8px 12px; font: 12px/20px monospace;
  white-space: pre-wrap; word-break: break-all; }
</style></head><body><div id="log"></div><script>
const variant = new URLSearchParams(location.search).get("v");
let seed = 11;
const byte = () => (seed = (seed * 1103515245 + 12345) % 2147483648) >> 23;
const decoder = new TextDecoder("utf-8");
// One gathering: lines of random bytes split at their newline bytes, decoded lossily, within 600 lines and 256 KiB.
function gathering() {
  const lines = [];
  let size = 0;
  while (lines.length < 600 && size < 256 * 1024) {
    const bytes = [];
    for (let b = byte(); b !== 10 && bytes.length < 4096; b = byte()) bytes.push(b);
    let text = decoder.decode(new Uint8Array(bytes));
    if (variant === "shown" && /[\\u0000\\ufffd]/.test(text)) text = text.replace(/[^\\t\\x20-\\x7e]/g, "\\u00b7");
    if (variant === "text") text = "x".repeat(text.length);
    lines.push(text);
    size += text.length;
  }
  return lines.join("\\n");
}
const log = document.getElementById("log");
const texts = Array.from({ length: 20 }, gathering);
setTimeout(() => {
  let longest = 0, total = 0, n = 0;
  const step = () => {
    const start = performance.now();
    log.textContent = texts[n];
    log.scrollTop = log.scrollHeight;
    void log.offsetHeight;
    const ms = performance.now() - start;
    longest = Math.max(longest, ms);
    total += ms;
    if (++n < texts.length) requestAnimationFrame(() => setTimeout(step, 0));
    else fetch(`/mark?longest=${longest.toFixed(1)}&total=${total.toFixed(1)}`);
  };
  fetch("/mark?start");
  step();
}, 3000);
</script></body></html>"""


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    server, marks = wk.serve(PAGE)
    port = server.server_address[1]
    print(f"load {os.getloadavg()[0]:.1f}; WebKitGTK without GL, 20 gatherings of a binary file's output in the terminal's view")
    for _ in range(rounds):
        for variant in ("raw", "shown", "text"):
            env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1")
            browser = wk.subprocess.Popen([wk.MINIBROWSER, f"http://127.0.0.1:{port}/?v={variant}"], env=env,
                                          stdout=wk.subprocess.DEVNULL, stderr=wk.subprocess.DEVNULL, start_new_session=True)
            try:
                marks.get(timeout=120)
                end = marks.get(timeout=600)
            finally:
                os.killpg(browser.pid, wk.signal.SIGTERM)
                browser.wait()
            q = dict(p.split("=") for p in end.split("?", 1)[1].split("&"))
            print(f"  {variant:6} longest {float(q['longest']):8.1f} ms   total {float(q['total']):8.1f} ms   (load {os.getloadavg()[0]:.1f})", flush=True)
    server.shutdown()


if __name__ == "__main__":
    if not os.environ.get("DISPLAY") and not os.environ.get("PELKO_UNDER_XVFB"):
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv], dict(os.environ, PELKO_UNDER_XVFB="1"))
    main()
