// Where a click's time goes in Chromium with a long transcript (`clicks-large` by default, `PELKO_CLICK_SCENARIO`):
// the page is prepared once (minutes: three 1.5 MB answers parsed and drawn), then each click on a tool card is
// traced alone and split into the click's dispatch, style, layout, pre-paint and paint of the frame after it.
// `PELKO_CLICK_CARDS` lists the cards clicked in turn (JSON, an index into the transcript's cards, -1 the last);
// `PELKO_CLICK_VARIANTS` a JSON list of [label, style sheet] measured one after the other on the same page, to
// compare a change of the styles with the page as it is ("" for the page as it is).
//   node ui/bench/chat_click_trace.mjs
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";
import { printLoad } from "../../bench/lib.mjs";
const here = new URL(".", import.meta.url).pathname;
const out = mkdtempSync(join(tmpdir(), "pelko-click-probe-"));
await build({ root: join(here, ".."), logLevel: "warn", base: "/", build: { outDir: out, emptyOutDir: true, minify: false, rollupOptions: { input: join(here, "chat.html") } } });
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  const file = normalize(join(out, path === "/" ? "bench/chat.html" : path));
  try {
    const body = readFileSync(file);
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
printLoad();
const url = `http://127.0.0.1:${server.address().port}/?big=${process.env.PELKO_BENCH_BIG ?? 2000000}`;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 520, height: 900 } });
await page.goto(url);
const t0 = Date.now();
await page.evaluate((s) => window.chatBench.prepare(s), process.env.PELKO_CLICK_SCENARIO ?? "clicks-large");
console.log("prepared in", Date.now() - t0, "ms", await page.evaluate(() => document.getElementsByTagName("*").length), "elements");
const cdp = await page.context().newCDPSession(page);
const cats = "toplevel,devtools.timeline,disabled-by-default-devtools.timeline,blink";
const VARIANTS = JSON.parse(process.env.PELKO_CLICK_VARIANTS ?? '[["as it is",""]]');
async function one(label, index) {
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", { categories: cats, transferMode: "ReportEvents" });
  const r = await page.evaluate(async (index) => {
    // Found once, outside the traced click: a query over the whole page is long of its own.
    window.probeCards ??= [...document.querySelectorAll("#root button[aria-expanded]")];
    const cards = window.probeCards;
    const card = cards[(index + cards.length) % cards.length];
    const c0 = performance.now();
    card.click();
    const c1 = performance.now();
    await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    return { click: c1 - c0, frame: performance.now() - c0, open: card.getAttribute("aria-expanded") };
  }, index);
  await cdp.send("Tracing.end"); await complete;
  cdp.removeAllListeners("Tracing.dataCollected");
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const xs = events.filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`));
  const sum = (n) => xs.filter((e) => e.name === n).reduce((a, e) => a + e.dur / 1000, 0);
  const tasks = xs.filter((e) => e.name === "ThreadControllerImpl::RunTask").map((e) => e.dur / 1000).sort((a, b) => b - a);
  console.log(`${label.padEnd(28)} card ${index} -> ${r.open} click ${r.click.toFixed(1)} frame ${r.frame.toFixed(1)} | style ${sum("UpdateLayoutTree").toFixed(1)} layout ${sum("Layout").toFixed(1)} prepaint ${sum("PrePaint").toFixed(1)} paint ${sum("Paint").toFixed(1)} event ${sum("EventDispatch").toFixed(1)} micro ${sum("RunMicrotasks").toFixed(1)} | tasks ${tasks.slice(0, 3).map((x) => x.toFixed(1)).join(" ")}`);
  await new Promise((r) => setTimeout(r, 200));
}
for (const [label, css] of VARIANTS) {
  await page.evaluate((css) => { let s = document.getElementById("probe-css"); if (!s) { s = document.createElement("style"); s.id = "probe-css"; document.head.append(s); } s.textContent = css; }, css);
  await new Promise((r) => setTimeout(r, 500));
  for (const index of JSON.parse(process.env.PELKO_CLICK_CARDS ?? "[0,0,0,0,-1,-1]")) await one(label, index);
}
printLoad();
await browser.close();
server.close();
rmSync(out, { recursive: true, force: true });
