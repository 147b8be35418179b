// The Git and terminal panels in Chromium (the page of the panels that the browser scenarios use, with the fake
// native side): time to show the diff of 2,000- and 5,000-line files, sparsely edited and wholly rewritten, and
// the longest main-thread task meanwhile; then the longest task while the terminal receives 10,000 output lines,
// one native event per task. Reference: the unbounded line diff of the same texts in Node, and the same 10,000
// events delivered to a listener that does nothing. Goal: no task over 50 ms. Each line diff must count the
// added and removed lines the reference diff finds; the terminal must show every line it was sent.
//
//   node bench/page_git_terminal.mjs        (builds ui/ first; PELKO_CHROMIUM picks the browser)
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const ui = join(repo, "ui");
execFileSync("node", ["e2e/build-fake.mjs"], { cwd: ui, stdio: "inherit" });
const { openPage, startBrowser, startServer } = await import(join(ui, "e2e", "harness.mjs"));
const { diffLines } = createRequire(join(ui, "package.json"))("diff");
const { printLoad, sameResults } = await import(join(repo, "bench", "lib.mjs"));

const CASES = [
  { lines: 2000, kind: "sparse" },
  { lines: 2000, kind: "rewritten" },
  { lines: 5000, kind: "sparse" },
  { lines: 5000, kind: "rewritten" },
];

// The texts of one case: every 40th line changed ("sparse"), or every line ("rewritten").
function texts({ lines, kind }) {
  const before = [];
  const after = [];
  for (let i = 0; i < lines; i++) {
    const line = `  const value${i} = compute(${i}, "giá trị ${i}");\n`;
    before.push(line);
    after.push(kind === "rewritten" || i % 40 === 7 ? line.replace("compute", "computeAgain") : line);
  }
  return { before: before.join(""), after: after.join("") };
}

function fake(cases) {
  const { FakeBridge } = window.PelkoFake;
  const bridge = new FakeBridge();
  const files = Object.fromEntries(cases.map((c) => [c.path, c]));
  bridge.on("git_status", {
    result: {
      isRepo: true,
      branch: "main",
      branches: ["main"],
      hasRemote: false,
      ahead: 0,
      behind: 0,
      staged: [],
      changes: cases.map((c) => ({ status: "M", path: c.path })),
      recentCommits: [],
      error: null,
    },
  });
  bridge.on("git_diff", ({ path }) => ({ path, before: files[path].before, after: files[path].after }));
  bridge.on("buyer_changes", { result: [] });
  bridge.on("buyer_checkpoints", { result: [] });
  bridge.on("project_exec", { result: null });
  bridge.on("project_exec_stop", { result: null });
  window.__PELKO__ = bridge;
  window.longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration);
  }).observe({ type: "longtask", buffered: false });
}

const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;
const longest = (ms) => (ms === 0 ? "  none over 50 ms" : `longest task ${fmt(ms)}`);

printLoad();
console.log("goal: no main-thread task over 50 ms (Chromium reports only tasks over 50 ms: 0 means none)");
let worstOverall = 0;
const server = await startServer();
const browser = await startBrowser();
try {
  const cases = CASES.map((c) => ({ ...c, ...texts(c), path: `${c.kind}-${c.lines}.ts` }));
  const { page } = await openPage(browser.context, fake, cases);
  await page.goto(`${server.url}/panels/?live=0`);
  await page.getByRole("list", { name: "Thay đổi" }).waitFor();

  console.log("Diff view: click on the file → rows drawn (median of 3), beside the unbounded diffLines in Node");
  for (const c of cases) {
    const times = [];
    let worst = 0;
    for (let round = 0; round < 3; round++) {
      await page.getByText("Chọn một file", { exact: false }).or(page.getByLabel("Khác biệt")).first().waitFor();
      const result = await page.evaluate(async (path) => {
        window.longest = 0;
        const row = [...document.querySelectorAll("li button")].find((b) => b.textContent.endsWith(path));
        const start = performance.now();
        row.click();
        await new Promise((resolve) => {
          const check = () => {
            const header = document.querySelector("main .font-mono");
            const drawn = header?.textContent === path && document.querySelector('[aria-label="Khác biệt"] [data-change]');
            if (drawn) resolve();
            else requestAnimationFrame(check);
          };
          check();
        });
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const took = performance.now() - start;
        await new Promise((r) => setTimeout(r, 100));
        const plain = document.body.textContent.includes("Khác biệt quá nhiều");
        // The header's counts: "+added" and "−removed".
        const count = (cls) => Number(document.querySelector(`main span.font-mono.${cls}`)?.textContent.slice(1) ?? 0);
        const changed = [count("text-success"), count("text-danger")];
        return { took, longest: window.longest, plain, changed };
      }, c.path);
      times.push(result.took);
      worst = Math.max(worst, result.longest);
      c.plain = result.plain;
      c.changed = result.changed;
      // Show another file between rounds, so each click draws the diff afresh.
      const other = cases.find((o) => o !== c);
      await page.evaluate((path) => [...document.querySelectorAll("li button")].find((b) => b.textContent.endsWith(path)).click(), other.path);
    }
    times.sort((a, b) => a - b);
    const t0 = performance.now();
    diffLines(c.before, c.after);
    const reference = performance.now() - t0;
    if (!c.plain) {
      // A line diff counts the added and removed lines as the reference finds them.
      const parts = diffLines(c.before, c.after);
      const lines = (which) => parts.reduce((n, part) => n + (part[which] ? part.count : 0), 0);
      sameResults(`added and removed lines of ${c.path}`, c.changed, [lines("added"), lines("removed")]);
    }
    worstOverall = Math.max(worstOverall, worst);
    console.log(
      `  ${String(c.lines).padStart(5)} lines ${c.kind.padEnd(9)} ${fmt(times[1])}  ${longest(worst)}  ` +
        `${c.plain ? "(plain view)" : "(line diff) "}  reference ${fmt(reference)}`,
    );
  }

  console.log("Terminal: 10,000 output lines, one event per task");
  const stream = async (withPanel) =>
    page.evaluate(async (withPanel) => {
      const bridge = window.__PELKO__;
      let remove = null;
      if (withPanel) {
        const input = document.querySelector('input[aria-label="Lệnh"]');
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        setter.call(input, "yes | head -n 10000");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
        await new Promise((r) => setTimeout(r, 50));
      } else {
        remove = await bridge.listen("bench-noop", () => {});
      }
      window.longest = 0;
      const event = withPanel ? "local-term" : "bench-noop";
      const start = performance.now();
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        let i = 0;
        channel.port1.onmessage = () => {
          if (i === 10_000) {
            if (withPanel) bridge.emit("local-term", { kind: "done", exitCode: 0 });
            resolve();
            return;
          }
          bridge.emit(event, { kind: "line", stream: "stdout", line: `y ${i++} ─ dòng kết quả số ${i}` });
          channel.port2.postMessage(0);
        };
        channel.port2.postMessage(0);
      });
      if (withPanel) {
        await new Promise((resolve) => {
          const check = () => (document.body.textContent.includes("Kết thúc với mã 0") ? resolve() : requestAnimationFrame(check));
          check();
        });
      }
      const took = performance.now() - start;
      await new Promise((r) => setTimeout(r, 100));
      remove?.();
      return { took, longest: window.longest };
    }, withPanel);
  const bare = await stream(false);
  const panel = await stream(true);
  worstOverall = Math.max(worstOverall, panel.longest);
  sameResults(
    "terminal lines shown",
    await page.evaluate(() => document.body.textContent.includes("y 9999 ─ dòng kết quả số 10000")),
    true,
  );
  console.log(`  terminal panel   ${fmt(panel.took)} until the end is shown  ${longest(panel.longest)}`);
  console.log(`  reference        ${fmt(bare.took)} (the same events, no listener work)  ${longest(bare.longest)}`);
  await page.close();
} finally {
  await browser.close();
  await server.close();
}
console.log(`goal ${worstOverall <= 50 ? "met" : "NOT MET"}: longest task anywhere ${worstOverall.toFixed(0)} ms`);
printLoad();
