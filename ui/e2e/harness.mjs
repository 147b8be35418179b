// Shared pieces of the browser scenarios: a loopback server for the built page (every unknown path gets the page
// shell, as the app's own scheme does) under the app's security policy, and Debian's Chromium driven by
// playwright-core with the fake native side injected before the page runs.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = new URL(".", import.meta.url).pathname;
const dist = join(here, "..", "dist");
export const artifacts = join(here, "artifacts");
const fakeBundle = join(here, ".out", "fake-bridge.js");
const panels = join(here, ".out", "panels");

// The page's policy: scripts and styles only from its own files.
export const POLICY =
  "default-src 'self'; img-src 'self' data: https: http:; style-src 'self'; script-src 'self'; connect-src 'self'";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

export async function startServer() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    // "/panels/…" is the panels' own page; everything else the app's.
    const [base, rel] = path.startsWith("/panels/") ? [panels, path.slice("/panels".length)] : [dist, path];
    let file = normalize(join(base, rel));
    let body;
    try {
      if (!file.startsWith(base) || rel.endsWith("/")) throw new Error("shell");
      body = readFileSync(file);
    } catch {
      file = join(base, "index.html");
      body = readFileSync(file);
    }
    res.writeHead(200, {
      "content-type": TYPES[extname(file)] ?? "application/octet-stream",
      "content-security-policy": POLICY,
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "pelko-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.PELKO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1320, height: 840 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // A step waits for the page's work as long as a busy machine may take over it (only a failing step waits it out).
  context.setDefaultTimeout(120_000);
  mkdirSync(artifacts, { recursive: true });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a new page with the fake native side scripted by `script` (run in the page before the app, with the
// fake's bundle as `window.PelkoFake`; it must set `window.__PELKO__`). Collects policy violations and errors.
export async function openPage(context, script, arg) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript({ path: fakeBundle });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.addInitScript(script, arg);
  return { page, problems };
}

export function shot(page, name) {
  return page.screenshot({ path: join(artifacts, `${name}.png`) });
}

// Starts the server and the browser before the file's tests and stops them after; the returned object is filled
// in once they run.
export function useHarness() {
  const h = { server: null, browser: null };
  before(async () => {
    h.server = await startServer();
    h.browser = await startBrowser();
  });
  after(async () => {
    await h.browser?.close();
    await h.server?.close();
  });
  return h;
}
