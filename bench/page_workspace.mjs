// The workspace page in Chromium (Debian's, through playwright-core): time to open a folder of 5,000 entries in
// the explorer and the longest main-thread task meanwhile, beside the same browser inserting 5,000 bare list rows.
// The page and the bare rows take turns in every run, and both must have placed the same number of entries (the
// explorer draws the rows near the view and holds the others' places in boxes of their height). Goal: no
// main-thread task over 50 ms (Chromium reports only tasks over 50 ms: 0 means none).
// Usage: node bench/page_workspace.mjs [--no-build] [runs]   (builds the page and the fake bridge first)
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { openPage, startBrowser, startServer } from "../ui/e2e/harness.mjs";
import { median, printLoad, sameResults } from "./lib.mjs";

const here = new URL(".", import.meta.url).pathname;
const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) ?? 5);
if (!args.includes("--no-build")) execFileSync("node", [join(here, "..", "ui", "e2e", "build-fake.mjs")], { stdio: "inherit" });

const ENTRIES = 5000;

function project(count) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject } = window.PelkoFake;
  const files = { "README.md": "# big\n" };
  for (let i = 0; i < count; i++) files[`big/file-${String(i).padStart(5, "0")}.ts`] = "";
  const bridge = new FakeBridge(APP_FIXTURE, new MemoryProject("/home/lan/big", files).fixture());
  bridge.on("auth_state", { result: signedIn(USERS.buyer) });
  window.__PELKO__ = bridge;
  window.__longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
  }).observe({ type: "longtask", buffered: false });
}

printLoad();
const server = await startServer();
const browser = await startBrowser();
const open = [];
const firstRows = [];
const longest = [];
const bare = [];
try {
  for (let run = 0; run < runs; run++) {
    const { page } = await openPage(browser.context, project, ENTRIES);
    await page.goto(`${server.url}/project?root=%2Fhome%2Flan%2Fbig`);
    await page.getByRole("button", { name: "big", exact: true }).waitFor();
    // The listing itself is answered at once by the fake: what is timed is the page's work from the click until
    // the 5,000 rows are laid out and painted.
    const ms = await page.evaluate(
      (count) =>
        new Promise((resolve) => {
          window.__longest = 0;
          const start = performance.now();
          let first = null;
          // The entries in place: the rows drawn and those the boxes of the blocks not drawn hold (24 px a row).
          const placed = () => {
            let rows = 0;
            for (const child of document.querySelectorAll('[role="tree"] [role="group"] > li')) {
              const block = child.querySelector(":scope > ul");
              rows += block ? block.children.length : child.classList.contains("pelko-tree-row") ? 1 : parseFloat(child.style.height) / 24;
            }
            return rows;
          };
          const watch = new MutationObserver(() => {
            const rows = placed();
            if (first === null && rows > 0) first = performance.now() - start;
            if (rows < count) return;
            watch.disconnect();
            requestAnimationFrame(() =>
              setTimeout(() => {
                const end = performance.now() - start;
                resolve([first, end, placed()]);
              }, 0),
            );
          });
          watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
          [...document.querySelectorAll("button")].find((b) => b.textContent === "big").click();
        }),
      ENTRIES,
    );
    await page.waitForTimeout(200);
    const pageRows = ms[2];
    firstRows.push(ms[0]);
    open.push(ms[1]);
    longest.push(await page.evaluate(() => window.__longest));

    const [bareMs, bareRows] = await page.evaluate(
      (count) =>
        new Promise((resolve) => {
          const start = performance.now();
          const ul = document.createElement("ul");
          for (let i = 0; i < count; i++) {
            const li = document.createElement("li");
            const b = document.createElement("button");
            b.textContent = `file-${i}.ts`;
            li.append(b);
            ul.append(li);
          }
          document.body.append(ul);
          requestAnimationFrame(() => setTimeout(() => resolve([performance.now() - start, ul.children.length]), 0));
        }),
      ENTRIES,
    );
    bare.push(bareMs);
    sameResults(`rows drawn in run ${run + 1}`, pageRows, bareRows);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

const fmt = (x) => `${x.toFixed(0).padStart(6)} ms`;
console.log(`explorer: open a folder of ${ENTRIES} entries (median of ${runs})`);
console.log(`  page, click to first rows     ${fmt(median(firstRows))}`);
console.log(`  page, click to all rows       ${fmt(median(open))}`);
console.log(
  `  longest main-thread task      ${fmt(median(longest))}   goal: none over 50 ms, ${median(longest) <= 50 ? "met" : "NOT MET"}`,
);
console.log(`  reference: ${ENTRIES} bare <li><button> rows ${fmt(median(bare))}`);
printLoad();
