// A key typed in the workspace's terminal beside a key typed in quick open's input, in Chromium (Debian's, through
// playwright-core) on the workspace page with the fake native side, the two inputs in turns, ten keys a turn: the
// main thread's work a key (the browser's own count of its tasks' time over the turn, divided by the keys) and each
// key's time from its keydown to the page's next free moment (the frame after it drawn and a task after that; on a
// busy machine this waits for frames as much as for work). The terminal is timed empty and holding a flood's 600
// kept lines. Quick open searches a project of 2,000 files a key. Goal: a terminal key's work at most 1.2x a quick
// open key's (medians). Both inputs must hold what was typed.
// Usage: node bench/page_keys.mjs [--no-build] [rounds]   (builds the page and the fake bridge first)
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { openPage, startBrowser, startServer } from "../ui/e2e/harness.mjs";
import { median, printLoad, sameResults } from "./lib.mjs";

const here = new URL(".", import.meta.url).pathname;
const args = process.argv.slice(2);
const rounds = Number(args.find((a) => /^\d+$/.test(a)) ?? 5);
if (!args.includes("--no-build")) execFileSync("node", [join(here, "..", "ui", "e2e", "build-fake.mjs")], { stdio: "inherit" });

const TYPED = "abcdefghij";

function project() {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  const files = { "README.md": "# big\n" };
  for (let i = 0; i < 2000; i++) files[`src/mod${i % 40}/file-${String(i).padStart(4, "0")}.ts`] = "";
  const bridge = new FakeBridge(APP_FIXTURE, new MemoryProject("/home/lan/big", files).fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  // A flood as the native side sends it: its first lines, then what it skipped and its last 600 lines.
  bridge.on("project_exec", ({ command }) => {
    const line = (i) => ({ stream: "stdout", line: `${command}: dòng kết quả số ${i} ─ ${"x".repeat(40)}` });
    setTimeout(() => {
      bridge.emit("local-term", { kind: "lines", skipped: 0, lines: Array.from({ length: 10 }, (_, i) => line(i + 1)) });
      bridge.emit("local-term", {
        kind: "lines",
        skipped: 1_000_000,
        skippedBytes: 60_000_000,
        lines: Array.from({ length: 600 }, (_, i) => line(1_000_011 + i)),
      });
      bridge.emit("local-term", { kind: "done", exitCode: 0 });
    }, 10);
    return null;
  });
  bridge.on("project_exec_stop", nativeReply("project_exec_stop", null));
  window.__PELKO__ = bridge;
  window.__keys = [];
  window.addEventListener(
    "keydown",
    (e) => {
      const t = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - t), 0));
    },
    true,
  );
}

// Types the keys one at a time, each after the last one's time came in: their times, and the main thread's work
// a key over the turn.
async function typeTimed(page, cdp) {
  const work = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  await page.evaluate(() => (window.__keys = []));
  const before = await work();
  for (let i = 0; i < TYPED.length; i++) {
    await page.keyboard.press(TYPED[i]);
    await page.waitForFunction((n) => window.__keys.length >= n, i + 1);
  }
  const perKey = ((await work()) - before) * 1000 / TYPED.length;
  return { latency: await page.evaluate(() => window.__keys.slice()), work: perKey };
}

printLoad();
const server = await startServer();
const browser = await startBrowser();
const results = {};
try {
  const { page } = await openPage(browser.context, project);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.goto(`${server.url}/project?root=%2Fhome%2Flan%2Fbig`);
  await page.getByRole("tree").waitFor();
  await page.keyboard.press("Control+`");
  const command = page.getByRole("textbox", { name: "Lệnh" });
  await command.waitFor();

  const quickOpen = async () => {
    await page.keyboard.press("Control+p");
    const input = page.getByRole("textbox", { name: "Mở nhanh file" });
    await input.waitFor();
    await page.waitForTimeout(50);
    const times = await typeTimed(page, cdp);
    sameResults("quick open's input", await input.inputValue(), TYPED);
    await page.keyboard.press("Escape");
    await input.waitFor({ state: "detached" });
    return times;
  };
  const terminal = async () => {
    await command.click();
    const times = await typeTimed(page, cdp);
    sameResults("the terminal's input", await command.inputValue(), TYPED);
    await command.fill("");
    return times;
  };

  for (const state of ["empty", "after a flood"]) {
    if (state === "after a flood") {
      await command.fill("seq 1 1000610");
      await command.press("Enter");
      await page.getByText("— Kết thúc với mã 0").waitFor();
    }
    const ours = { latency: [], work: [] };
    const reference = { latency: [], work: [] };
    for (let r = 0; r < rounds; r++) {
      for (const [side, turn] of [[reference, quickOpen], [ours, terminal]]) {
        const t = await turn();
        side.latency.push(...t.latency);
        side.work.push(t.work);
      }
    }
    results[state] = {
      work: [median(ours.work), median(reference.work)],
      latency: [median(ours.latency), median(reference.latency)],
    };
  }
  await page.close();
} finally {
  await browser.close();
  await server.close();
}

const fmt = (x) => `${x.toFixed(1).padStart(6)} ms`;
console.log(`a key (medians of ${rounds} turns of ${TYPED.length} keys): main-thread work, and keydown to the next free moment`);
for (const [state, r] of Object.entries(results)) {
  const ratio = r.work[0] / r.work[1];
  console.log(
    `  terminal ${state.padEnd(14)} work ${fmt(r.work[0])}  quick open ${fmt(r.work[1])}  ratio ${ratio.toFixed(2)}x` +
      ` goal 1.2x: ${ratio <= 1.2 ? "met" : "NOT MET"};  to free ${fmt(r.latency[0])} vs ${fmt(r.latency[1])}` +
      ` (${(r.latency[0] / r.latency[1]).toFixed(2)}x)`,
  );
}
printLoad();
