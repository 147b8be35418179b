// Streaming benchmark of the chat pane in Chromium: a 200 KB answer arriving in 4,000 deltas, and a transcript of
// 2,000 items loaded at once. Prints the longest main-thread task and the total time of each, from Chromium's own
// trace (every task of the renderer's main thread), beside the 50 ms a task may take before the page feels stuck.
// Goal: no task over 50 ms. The three measurements run in turns, twice; a measurement whose page never showed the
// expected end (the whole answer, the loaded transcript) fails the benchmark.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";
import { printLoad } from "../../bench/lib.mjs";

const here = new URL(".", import.meta.url).pathname;
const out = join(here, ".out");

await build({
  root: join(here, ".."),
  logLevel: "warn",
  base: "/",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(here, "chat.html") } },
});

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  const file = normalize(join(out, path === "/" ? "bench/chat.html" : path));
  let body;
  try {
    if (!file.startsWith(out)) throw new Error("outside");
    body = readFileSync(file);
  } catch {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  res.end(body);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), "pelko-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.PELKO_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  viewport: { width: 520, height: 900 },
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
});

// Runs `action` in a fresh page while Chromium traces it; answers the main thread's longest task and the time
// from the start of the action until `done` holds in the page.
async function measure(name, prepare, action, done, arg) {
  const page = await context.newPage();
  await page.goto(url);
  await page.evaluate(prepare);
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline", transferMode: "ReportEvents" });
  const started = Date.now();
  await page.evaluate(action, arg);
  await page.waitForFunction(done, undefined, { timeout: 120_000, polling: 50 });
  const total = Date.now() - started;
  await cdp.send("Tracing.end");
  await complete;
  const mainThreads = new Set(
    events
      .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  let longest = 0;
  let worst = null;
  const tasks = [];
  // Thread time: what the task itself used, without the time the loaded machine kept the thread waiting.
  let cpuLongest = 0;
  for (const e of events) {
    if (e.ph !== "X" || !mainThreads.has(`${e.pid}:${e.tid}`)) continue;
    if (e.name !== "ThreadControllerImpl::RunTask" && e.name !== "RunTask") continue;
    const ms = (e.dur ?? 0) / 1000;
    cpuLongest = Math.max(cpuLongest, (e.tdur ?? 0) / 1000);
    tasks.push(ms);
    if (ms > longest) {
      longest = ms;
      worst = e;
    }
  }
  tasks.sort((a, b) => a - b);
  const over = tasks.filter((ms) => ms > 50).length;
  const p99 = tasks.length ? tasks[Math.floor(tasks.length * 0.99)] : 0;
  if (process.env.PELKO_BENCH_DETAIL && worst) {
    const inside = events.filter(
      (e) => e.ph === "X" && e.tid === worst.tid && e.pid === worst.pid && e.ts >= worst.ts && e.ts + (e.dur ?? 0) <= worst.ts + worst.dur && e !== worst,
    );
    const byName = new Map();
    for (const e of inside) byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
    console.log([...byName].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([n, d]) => `${n} ${d.toFixed(1)}`).join(" | "));
  }
  worstTask = Math.max(worstTask, longest);
  console.log(
    `${name.padEnd(36)} longest task ${longest.toFixed(1).padStart(6)} ms (thread time ${cpuLongest.toFixed(1).padStart(5)} ms)  p99 ${p99.toFixed(1).padStart(5)} ms  ` +
      `tasks over 50 ms ${over}/${tasks.length}  total ${String(total).padStart(5)} ms  (goal: no task over 50 ms)`,
  );
  await page.close();
}

let worstTask = 0;
const DELTAS = 4000;
const PIECE = 50; // 4,000 × 50 characters ≈ 200 KB

printLoad();
for (let round = 0; round < 2; round++) {
  await measure(
    `answer of ${(DELTAS * PIECE) / 1000} KB in ${DELTAS} deltas`,
    () => {
      window.chatBench.mount(0);
    },
    ([deltas, piece]) =>
      new Promise((resolve) => {
        const { bridge } = window.chatBench;
        const line = (i) => {
          const base = i % 40 === 39 ? "\n\n" : i % 200 === 100 ? "\n```ts\nconst x = 1;\n```\n" : ` từ ${i} **đậm** \`code\``;
          return (base + "x".repeat(piece)).slice(0, piece);
        };
        let i = 0;
        // Deltas arrive in bursts, as they come off the channel: 20 per event-loop turn.
        const burst = () => {
          for (let k = 0; k < 20 && i < deltas; k++, i++)
            bridge.emit("buyer-session", { kind: "event", payload: { kind: "text_delta", text: line(i) } });
          if (i < deltas) setTimeout(burst, 0);
          else {
            bridge.emit("buyer-session", { kind: "event", payload: { kind: "turn_completed" } });
            resolve();
          }
        };
        burst();
      }),
    () => !document.querySelector(".animate-pulse.bg-accent") && document.body.innerText.includes("1 lượt"),
    [DELTAS, PIECE],
  );

  await measure(
    "empty pane (mount only, reference)",
    () => {},
    () => {
      window.chatBench.mount(0);
    },
    () => document.body.innerText.includes("AI đã sẵn sàng"),
  );

  await measure(
    "transcript of 2000 items",
    () => {},
    () => {
      window.chatBench.mount(2000);
    },
    () => document.body.innerText.includes("Lịch sử & ngữ cảnh đã sẵn sàng"),
  );
}
console.log(`goal (no task over 50 ms): ${worstTask <= 50 ? "met" : "NOT MET"}`);
printLoad();

await context.close();
rmSync(profile, { recursive: true, force: true });
server.close();
