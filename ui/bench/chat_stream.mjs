// Streaming benchmark of the chat pane, in Chromium and in WebKitGTK (the app's own engine): a 200 KB answer
// arriving in 4,000 deltas, a hostile reply (every shape of deep nesting, long runs of brackets, backticks and
// emphasis markers, huge tables) streamed the same way, an empty pane's mount, a transcript of 2,000 items loaded at
// once, and a run of generated hostile Markdown rendered case after case. In Chromium it prints the longest
// main-thread task from Chromium's own trace (every task of the renderer's main thread from the measurement's
// start); in both engines the longest gap of a message loop in the page (a task or a rendering step holding the
// loop up), beside the 50 ms a task may take before the page feels stuck. Goal: no task over 50 ms. The measurements run in turns, twice; one whose page
// never showed the expected end (the whole answer, the loaded transcript) fails the benchmark. WebKitGTK runs
// through WebKitWebDriver and its MiniBrowser (`PELKO_WEBKIT_BROWSER`), skipped with a note when either is missing.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";
import { printLoad } from "../../bench/lib.mjs";

const DETAIL = Boolean(process.env.PELKO_BENCH_DETAIL);
const here = new URL(".", import.meta.url).pathname;
// A directory of its own: runs side by side (one engine each) do not rebuild each other's page.
const out = mkdtempSync(join(tmpdir(), "pelko-chat-bench-"));

await build({
  root: join(here, ".."),
  logLevel: "warn",
  base: "/",
  // The detail names the components that rendered: not minified.
  build: { outDir: out, emptyOutDir: true, minify: !DETAIL, rollupOptions: { input: join(here, "chat.html") } },
  // The detail wants React's own timings of each render: its profiling build.
  resolve: DETAIL ? { alias: { "react-dom/client": "react-dom/profiling" } } : {},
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

// The page's size in both engines: what a repaint of the followed transcript covers depends on it.
const VIEWPORT = { width: 520, height: 900 };
const profile = mkdtempSync(join(tmpdir(), "pelko-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.PELKO_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  viewport: VIEWPORT,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
});

const FUZZ_CASES = Number(process.env.PELKO_FUZZ_CASES ?? 300);
const BIG = Number(process.env.PELKO_BENCH_BIG ?? 2_000_000);
const pageUrl = `${url}?cases=${FUZZ_CASES}&big=${BIG}${DETAIL ? "&detail" : ""}${process.env.PELKO_BENCH_CSS ? `&css=${encodeURIComponent(process.env.PELKO_BENCH_CSS)}` : ""}${process.env.PELKO_BENCH_FILLER === "x" ? "&filler=x" : ""}`;
// The longest task of each scenario over both engines: the goal is judged on a streaming reply and the empty pane's
// mount; the transcript and the generated texts are shown beside it as references.
const worstTask = new Map();
const goalOf = (name) => ALL_SCENARIOS.find(([, n]) => n === name)?.[2];
const verdictNote = (name) => (goalOf(name) ? `(goal: no task over ${goalOf(name)} ms)` : "(reference)");
const shapeNote = (shape) => (shape ? `\n    page: ${shape}` : "");
const clickNote = (click) => (click == null ? "" : `  click to painted frame, longest ${click.toFixed(1)} ms`);
const noteTask = (name, ms) => worstTask.set(name, Math.max(worstTask.get(name) ?? 0, ms));
const fail = (what) => {
  console.error(`FAILED: ${what}`);
  process.exitCode = 1;
};

// Runs one measurement in a fresh Chromium page while Chromium traces it: the main thread's longest task (wall and
// thread time), its 99th percentile and the page's own longest gap.
async function measureChromium(name, scenario) {
  const page = await context.newPage();
  page.on("pageerror", (error) => fail(`${name}: ${error.message}`));
  if (DETAIL) page.on("console", (message) => message.text().startsWith("gap ") && console.log(`    page: ${message.text()}`));
  await page.goto(pageUrl);
  await page.evaluate((s) => window.chatBench.prepare(s), scenario);
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline", transferMode: "ReportEvents" });
  // Where the measurement starts in the trace: the tracing's own start walks V8's heap in a task of the page's thread
  // (hundreds of milliseconds with a transcript of 290,000 elements), which is the measurement's work, not the page's.
  await page.evaluate(() => console.timeStamp("pelko-measurement"));
  const { gap, total, detail, layouts, click, late } = await measured(
    (fn, arg) => page.evaluate(fn, arg),
    (script) => cdp.send("Runtime.evaluate", { expression: script }),
    scenario,
  );
  await cdp.send("Tracing.end");
  await complete;
  const shape = await page.evaluate((s) => window.chatBench.shape(s), scenario);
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
  const from = events.find((e) => e.name === "TimeStamp" && e.args?.data?.message === "pelko-measurement")?.ts;
  if (from === undefined) fail(`${name}: the measurement's start is not in the trace`);
  for (const e of events) {
    if (e.ph !== "X" || !mainThreads.has(`${e.pid}:${e.tid}`) || e.ts < (from ?? 0)) continue;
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
    // What the longest layouts in it laid out: the objects to lay out, of how many.
    const layouts = inside.filter((e) => e.name === "Layout").sort((a, b) => b.dur - a.dur).slice(0, 3);
    for (const e of layouts)
      console.log(`    layout ${(e.dur / 1000).toFixed(1)} ms: ${e.args?.beginData?.dirtyObjects ?? "?"} of ${e.args?.beginData?.totalObjects ?? "?"} objects`);
  }
  noteTask(name, longest);
  console.log(
    `chromium  ${name.padEnd(34)} longest task ${longest.toFixed(1).padStart(6)} ms (thread ${cpuLongest.toFixed(1).padStart(5)} ms)  ` +
      `gap ${gap.toFixed(1).padStart(6)} ms  p99 ${p99.toFixed(1).padStart(5)} ms  over 50 ms ${over}/${tasks.length}  ` +
      `total ${total.toFixed(0).padStart(5)} ms  ${verdictNote(name)}${clickNote(click)}${lateNote(late)}${shapeNote(shape)}`,
  );
  printDetail(detail, layouts);
  await page.close();
}

// One measurement: the page's own action, or a streamed reply's events sent from here one script call each, as the
// window's native side delivers every event (`webkit_web_view_evaluate_javascript` of one `__PELKO_EMIT__` call),
// at the agent's pace (each event due `everyMs` after the one before, from the start; late ones go at once).
// `inPage(fn, arg)` runs a function in the page and answers its result; `script(text)` runs one script.
async function measured(inPage, script, scenario) {
  const events = await inPage((name) => window.chatBench.events(name), scenario);
  if (!events) return inPage((name) => window.chatBench.run(name), scenario);
  await inPage((name) => window.chatBench.start(name), scenario);
  const start = performance.now();
  for (let i = 0; i < events.scripts.length; i++) {
    const wait = start + i * events.everyMs - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    await script(events.scripts[i]);
  }
  // How late the last event went out (a page or a machine that holds up the script calls delays the stream
  // itself), and how long after it the whole answer showed: an answer that keeps up shows soon after.
  const sent = performance.now();
  const late = sent - (start + (events.scripts.length - 1) * events.everyMs);
  const result = await inPage((name) => window.chatBench.finish(name), scenario);
  return { ...result, late: [late, performance.now() - sent] };
}
const lateNote = (late) =>
  late == null ? "" : `  last event sent ${late[0].toFixed(0)} ms after due, answer whole ${late[1].toFixed(0)} ms after it`;

// The longest gaps of one measurement and where their time went (`PELKO_BENCH_DETAIL`), with the main thread's CPU
// time in each gap where it was measured.
function printDetail(detail, layouts, cpuOf) {
  if (layouts) console.log(`    ${layouts}`);
  const ms = (x) => x.toFixed(1).padStart(6);
  for (const { gap, render, commit, layout, event, bench, rest, from, to, components } of detail ?? []) {
    console.log(
      `    gap ${ms(gap)} ms${cpuOf ? ` (thread ${ms(cpuOf([from, to]))} ms)` : ""}: React render ${ms(render)}, ` +
        `commit ${ms(commit)}, style and layout ${ms(layout)}, event or click dispatched ${ms(event)}, benchmark ${ms(bench)}, rest ${ms(rest)}`,
    );
    if (components) console.log(`      rendered (own ms): ${components}`);
  }
}

// The CPU time of a web process's main thread while a measurement runs, the counterpart of Chromium's thread time:
// on a loaded machine a gap's wall time includes waiting for a core, its CPU time does not. The web processes are
// the driver's descendants named WebKitWebProcess; each one's main thread (its own id) is sampled every 2 ms from
// the kernel's schedstat (nanoseconds on a CPU), and the one that worked most is the page's.
function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const parent = Number(stat.slice(close + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push({ pid: Number(entry), name });
    } catch {
      // The process ended meanwhile.
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.push(child);
      walk(child.pid);
    }
  };
  walk(root);
  return found;
}
function cpuNs(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]);
  } catch {
    return NaN;
  }
}
// The engine build the page ran in: the web process's executable and the WebKitGTK library it mapped, beside the one
// the app's executable links (`PELKO_APP`, else the build folder's), which must be the same file.
let busiest = null;
let engineShown = false;
function engineBuild(pid) {
  const mapped = (path) =>
    readFileSync(`/proc/${pid}/maps`, "utf8")
      .split("\n")
      .map((line) => line.split(/\s+/)[5])
      .find((file) => file && file.includes(path));
  const lib = mapped("libwebkit2gtk-4.1.so");
  let version = "";
  try {
    version = execFileSync("dpkg-query", ["-W", "-f", "${Version}", "libwebkit2gtk-4.1-0"], { encoding: "utf8" });
  } catch {
    // Not a Debian system: the path says enough.
  }
  let app = "no app build found (PELKO_APP)";
  const appPath = process.env.PELKO_APP ?? join(here, "../../build/pelko");
  if (existsSync(appPath)) {
    const linked = execFileSync("ldd", [appPath], { encoding: "utf8" }).match(/libwebkit2gtk-4\.1\.so\.0 => (\S+)/)?.[1];
    const same = linked && lib && realpathSync(linked) === realpathSync(lib);
    app = `the app (${appPath}) links ${linked ? realpathSync(linked) : "no WebKitGTK"}: ${same ? "the same library" : "NOT the same library"}`;
    if (!same) fail(`the measured engine is not the app's: ${lib} against ${linked}`);
  }
  const painting = WEBKIT_GL ? "with GL (accelerated compositing)" : "without GL, as the app's window on a machine with only software GL";
  return `engine: ${readlinkSync(`/proc/${pid}/exe`)} with ${lib} ${version}; ${app}; painted ${painting}`;
}

function sampleMainThreads(root) {
  const pids = descendants(root).filter(({ name }) => name.startsWith("WebKitWebProces")).map(({ pid }) => pid);
  const samples = pids.map(() => []);
  const take = () => {
    const at = performance.timeOrigin + performance.now();
    pids.forEach((pid, i) => samples[i].push([at, cpuNs(pid) / 1e6]));
  };
  take();
  const timer = setInterval(take, 2);
  return {
    // Stops sampling; answers the CPU time of the busiest main thread in each span [from, to] (epoch ms).
    stop(spans) {
      clearInterval(timer);
      take();
      let best = samples[0] ?? [];
      for (const s of samples) if (s.at(-1)[1] - s[0][1] > best.at(-1)[1] - best[0][1]) best = s;
      busiest = pids[samples.indexOf(best)];
      const at = (t) => {
        let i = best.findIndex(([when]) => when >= t);
        if (i < 0) return best.at(-1)[1];
        if (i === 0) return best[0][1];
        const [t0, c0] = best[i - 1];
        const [t1, c1] = best[i];
        return c0 + ((c1 - c0) * (t - t0)) / Math.max(t1 - t0, 1e-9);
      };
      return {
        total: best.length ? best.at(-1)[1] - best[0][1] : NaN,
        spans: best.length ? spans.map(([from, to]) => at(to) - at(from)) : [],
      };
    },
  };
}

// WebKitGTK through WebKitWebDriver: a session of MiniBrowser, the same page, the same in-page measurement.
// How long a measurement waits after the page is prepared (`PELKO_BENCH_SETTLE_MS`): for its first seconds after a
// load WebKitGTK works by itself (`bench/webkit_repaint.py`).
const SETTLE_MS = Number(process.env.PELKO_BENCH_SETTLE_MS ?? 0);
const WEBKIT_BROWSER = process.env.PELKO_WEBKIT_BROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// How the page is painted: as the app's window paints it on this machine. Where GL would be Mesa's software
// rasterizer (no render node, or `LIBGL_ALWAYS_SOFTWARE`), the window paints without GL (`platform::software_gl_only`,
// `src/desktop/window.cpp`), and so does the MiniBrowser here; `PELKO_BENCH_WEBKIT_GL=on|off` chooses either.
function appPaintsWithGl() {
  const forced = process.env.LIBGL_ALWAYS_SOFTWARE;
  if (forced && ["1", "true", "y", "yes"].includes(forced)) return false;
  try {
    return readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  } catch {
    return false;
  }
}
const WEBKIT_GL = process.env.PELKO_BENCH_WEBKIT_GL ? process.env.PELKO_BENCH_WEBKIT_GL === "on" : appPaintsWithGl();
let webkit = null;
async function startWebKit() {
  if (!existsSync(WEBKIT_BROWSER) || !process.env.DISPLAY) {
    console.log(`webkitgtk skipped: ${process.env.DISPLAY ? `no ${WEBKIT_BROWSER}` : "no display (run under xvfb-run)"}`);
    return null;
  }
  const port = 40000 + Math.floor(Math.random() * 20000);
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: "ignore",
    env: { ...process.env, ...(WEBKIT_GL ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" }) },
  });
  const base = `http://127.0.0.1:${port}`;
  // Plain HTTP rather than fetch: a measurement's script call (a 2 MB answer parsed and drawn on a loaded machine)
  // may answer after fetch's own limit of 300 s for the reply's headers.
  const call = (method, path, body) =>
    new Promise((resolve, reject) => {
      const request = httpRequest(base + path, { method, headers: { "content-type": "application/json" } }, (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => {
          try {
            const json = JSON.parse(text);
            if (res.statusCode >= 400) reject(new Error(`${path}: ${JSON.stringify(json.value)}`));
            else resolve(json.value);
          } catch (error) {
            reject(error);
          }
        });
      });
      request.on("error", reject);
      request.end(body && JSON.stringify(body));
    });
  for (let i = 0; ; i++) {
    try {
      await call("GET", "/status");
      break;
    } catch (error) {
      if (i > 200) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  const session = await call("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: WEBKIT_BROWSER, args: ["--automation"] } } },
  });
  const id = session.sessionId;
  const script = (body, args = []) => call("POST", `/session/${id}/execute/async`, { script: body, args });
  await call("POST", `/session/${id}/timeouts`, { script: 900_000 });
  // The browser's window sized so that the page gets the viewport Chromium's page has (its own default is
  // 1024x730, twice the area to repaint), the window's toolbar measured and added.
  await call("POST", `/session/${id}/url`, { url: "about:blank" });
  const inner = await call("POST", `/session/${id}/execute/sync`, { script: "return [innerWidth, innerHeight];", args: [] });
  const outer = await call("GET", `/session/${id}/window/rect`);
  await call("POST", `/session/${id}/window/rect`, {
    width: VIEWPORT.width + outer.width - inner[0],
    height: VIEWPORT.height + outer.height - inner[1],
  });
  const sized = await call("POST", `/session/${id}/execute/sync`, { script: "return [innerWidth, innerHeight];", args: [] });
  if (sized[0] !== VIEWPORT.width || sized[1] !== VIEWPORT.height)
    console.log(`webkitgtk: the page is ${sized.join("x")}, not ${VIEWPORT.width}x${VIEWPORT.height} (the display is too small?)`);
  return {
    driver,
    async measure(name, scenario) {
      await call("POST", `/session/${id}/url`, { url: pageUrl });
      // The page's module has run (a navigation to the same address may answer before it did).
      await script("const done = arguments[0]; const wait = () => (window.chatBench ? done() : setTimeout(wait, 20)); wait();");
      await script("window.chatBench.prepare(arguments[0]).then(arguments[1]);", [scenario]);
      if (SETTLE_MS) await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
      const sampler = sampleMainThreads(driver.pid);
      let perf = null;
      if (process.env.PELKO_BENCH_PERF) {
        const tids = descendants(driver.pid).filter(({ name }) => name.startsWith("WebKitWebProces")).map(({ pid }) => pid);
        perf = spawn("perf", ["record", "-k", "mono", "-F", "500", "--call-graph", process.env.PELKO_BENCH_PERF_GRAPH ?? "fp", "-t", tids.join(","), "-o", `${process.env.PELKO_BENCH_PERF}.${name.split(" ")[0]}`], { stdio: "ignore" });
      }
      const { gap, total, gaps, detail, layouts, click, late } = await measured(
        (fn, arg) => script(`const done = arguments[1]; Promise.resolve((${fn})(arguments[0])).then(done);`, [arg]),
        (text) => call("POST", `/session/${id}/execute/sync`, { script: text, args: [] }),
        scenario,
      );
      const cpu = sampler.stop([...gaps, ...(detail ?? []).map(({ from, to }) => [from, to])]);
      const shape = await script("arguments[1](window.chatBench.shape(arguments[0]));", [scenario]);
      if (perf) {
        perf.kill("SIGINT");
        await new Promise((resolve) => perf.once("exit", resolve));
        const monoOffset = Date.now() - Number(process.hrtime.bigint()) / 1e6;
        writeFileSync(`${process.env.PELKO_BENCH_PERF}.${name.split(" ")[0]}.gaps.json`, JSON.stringify({ monoOffset, gaps, cpu: cpu.spans.slice(0, gaps.length) }));
      }
      const detailCpu = cpu.spans.splice(gaps.length);
      if (!engineShown && busiest) {
        engineShown = true;
        console.log(engineBuild(busiest));
      }
      // The gap whose main thread worked longest: about the longest task's thread time.
      const cpuLongest = Math.max(0, ...cpu.spans);
      noteTask(name, gap);
      console.log(
        `webkitgtk ${name.padEnd(34)} gap ${gap.toFixed(1).padStart(6)} ms (thread ${cpuLongest.toFixed(1).padStart(5)} ms)  ` +
          `gaps over 50 ms ${gaps.filter(([from, to]) => to - from > 50).length}  main thread CPU ${cpu.total.toFixed(0).padStart(5)} ms  ` +
          `total ${total.toFixed(0).padStart(5)} ms  ${verdictNote(name)}${clickNote(click)}${lateNote(late)}${shapeNote(shape)}`,
      );
      printDetail(detail, layouts, (span) => detailCpu[(detail ?? []).findIndex(({ from }) => from === span[0])]);
      if (DETAIL) {
        // The page's notes of its longest gaps, the longest first.
        const notes = await call("POST", `/session/${id}/execute/sync`, { script: "return window.chatBench.notes();", args: [] });
        const ms = (note) => Number(note.match(/^gap (\d+)/)?.[1] ?? 0);
        for (const note of notes.sort((a, b) => ms(b) - ms(a)).slice(0, 12)) console.log(`    page: ${note}`);
      }
    },
    async close() {
      await call("DELETE", `/session/${id}`).catch(() => {});
      driver.kill();
    },
  };
}

const ONLY = process.env.PELKO_BENCH_ONLY?.split(",");
// [scenario, name, the goal it is judged by: no task longer than this many ms (false: a reference)]
const ALL_SCENARIOS = [
  ["stream", "answer of 200 KB in 4000 deltas", 50],
  ["paced", "answer at 50 characters per 50 ms", 50],
  ["paced-200", "answer at 200 characters per 50 ms", 50],
  ["hostile", "hostile reply streamed", 50],
  ["empty", "empty pane (mount only, reference)", 50],
  ["waiting", "turn running, nothing arriving for 5 s", false],
  ["big", `answer of ${BIG / 1e6} MB arriving at once`, 200],
  ["big-blocks", "table, code, list of 1.6 MB at once", 200],
  ["clicks-small", "10 clicks, transcript of 12 items", 100],
  ["clicks-large", "10 clicks, transcript of 4.5 MB", 100],
  ["history", "transcript of 2000 items", false],
  ["fuzz", `${FUZZ_CASES} generated hostile texts`, false],
];
const SCENARIOS = ALL_SCENARIOS.filter(([scenario]) => !ONLY || ONLY.includes(scenario));

printLoad();
const ENGINES = process.env.PELKO_BENCH_ENGINES?.split(",") ?? ["chromium", "webkitgtk"];
try {
  if (ENGINES.includes("webkitgtk")) webkit = await startWebKit();
} catch (error) {
  console.log(`webkitgtk skipped: ${error.message}`);
}
for (let round = 0; round < Number(process.env.PELKO_BENCH_ROUNDS ?? 2); round++) {
  for (const [scenario, name] of SCENARIOS) {
    if (ENGINES.includes("chromium")) await measureChromium(name, scenario);
    if (webkit && ENGINES.includes("webkitgtk")) await webkit.measure(name, scenario);
  }
}
const judged = SCENARIOS.filter(([, name, goal]) => goal && worstTask.has(name));
for (const [, name] of SCENARIOS.filter(([, name, goal]) => !goal && worstTask.has(name)))
  console.log(`reference, not in the goal: ${name}: longest ${worstTask.get(name).toFixed(1)} ms`);
for (const [, name, goal] of judged)
  console.log(`goal: ${name}: no task over ${goal} ms in either engine: longest ${worstTask.get(name).toFixed(1)} ms: ${worstTask.get(name) <= goal ? "met" : "NOT MET"}`);
printLoad();

await webkit?.close();
await context.close();
rmSync(profile, { recursive: true, force: true });
rmSync(out, { recursive: true, force: true });
server.close();
