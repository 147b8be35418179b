import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();
const ROUTE = "/project?root=%2Fhome%2Flan%2Fshop";
const DEPTH = 40;
const TOO_LONG = "Đường dẫn của mục này dài hơn 1.024 byte – ứng dụng không mở được mục ở sâu như vậy.";

// A signed-in buyer's project: README.md beside a folder "huge" of 20,000 files, whose listing comes in parts: the
// first five at once, the rest when the test calls `window.__fill()` (500 a part, 20 ms apart); and a chain of
// DEPTH folders whose deepest listing is refused as the native side refuses a path past its bound.
function project({ theme, depth, tooLong }) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const chain = Array.from({ length: depth }, (_, i) => `muc-${String(i + 1).padStart(2, "0")}`).join("/");
  const memory = new MemoryProject("/home/lan/shop", { "README.md": "# Shop\n", "huge/.keep": "", [`${chain}/x.txt`]: "x\n" });
  const bridge = new FakeBridge(APP_FIXTURE, memory.fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (name, args, options) => {
    if (name === "project_list_dir" && args.path.split("/").length === depth) return Promise.reject(tooLong);
    if (name !== "project_list_dir" || args.path !== "huge") return invoke(name, args, options);
    const all = Array.from({ length: 20000 }, (_, i) => {
      const file = `f${String(i).padStart(6, "0")}.txt`;
      return { name: file, path: `huge/${file}`, dir: false };
    });
    return new Promise((resolve) => {
      options?.onPart?.(all.slice(0, 5));
      window.__fill = () => {
        let at = 5;
        const next = () => {
          const to = Math.min(at + 500, all.length);
          options?.onPart?.(all.slice(at, to));
          at = to;
          if (at < all.length) setTimeout(next, 20);
          else {
            resolve(all);
            window.__filled = true;
          }
        };
        next();
      };
    });
  };
  window.__PELKO__ = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`a press on README.md opens README.md while a huge folder above it fills (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, project, { theme, depth: DEPTH, tooLong: TOO_LONG });
    await page.goto(`${h.server.url}${ROUTE}`);
    const tree = page.getByRole("tree");
    await tree.waitFor();
    await tree.getByRole("button", { name: "huge", exact: true }).click();
    await tree.getByRole("button", { name: "f000004.txt" }).waitFor();
    const readme = tree.getByRole("button", { name: "README.md", exact: true });
    const aimed = await readme.boundingBox();
    const x = aimed.x + 20;
    const y = aimed.y + aimed.height / 2;
    await page.mouse.move(x, y);
    await page.evaluate(() => window.__fill());
    await page.waitForFunction(() => window.__filled === true);
    // Two frames for the last part to be drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // Where it was (narrower only by the scroll bar the tree now has, and its row's buttons under the pointer).
    const now = await readme.boundingBox();
    assert.deepEqual([now.x, now.y, now.height], [aimed.x, aimed.y, aimed.height]);
    assert.equal(await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest("button")?.textContent, [x, y]), "README.md");
    await shot(page, `explorer-filling-under-pointer-${theme}`);
    await page.mouse.down();
    await page.mouse.up();
    await page.getByRole("tab", { name: "README.md" }).waitFor();
    assert.equal(await page.getByRole("tab", { name: /^f0/ }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test(`${DEPTH} folders deep: every name readable and the deepest folder's refusal in view (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, project, { theme, depth: DEPTH, tooLong: TOO_LONG });
    await page.goto(`${h.server.url}${ROUTE}`);
    const tree = page.getByRole("tree");
    await tree.waitFor();
    for (let n = 1; n <= DEPTH; n++) await tree.getByRole("button", { name: `muc-${String(n).padStart(2, "0")}`, exact: true }).click();
    const refusal = tree.getByRole("alert");
    await refusal.waitFor();
    assert.equal(await refusal.textContent(), `Không đọc được thư mục: ${TOO_LONG}`);
    await refusal.scrollIntoViewIfNeeded();
    const pane = await tree.locator("xpath=..").boundingBox();
    const inPane = (box) => box.x >= pane.x - 1 && box.x + box.width <= pane.x + pane.width + 1;
    const said = await refusal.evaluate((p) => {
      const r = document.createRange();
      r.selectNodeContents(p);
      const { x, width } = r.getBoundingClientRect();
      return { x, width };
    });
    assert.ok(inPane(said) && said.width > 60, JSON.stringify({ said, pane }));
    // Every level's name is shown whole in the pane (none cut to an ellipsis).
    const names = await tree.locator("button span.truncate").evaluateAll((spans) =>
      spans.map((s) => ({ text: s.textContent, x: s.getBoundingClientRect().x, width: s.getBoundingClientRect().width, cut: s.scrollWidth > s.clientWidth })),
    );
    const deep = names.filter((n) => n.text.startsWith("muc-"));
    assert.equal(deep.length, DEPTH);
    for (const n of deep) assert.ok(inPane(n) && !n.cut && n.width > 20, JSON.stringify({ n, pane }));
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await shot(page, `explorer-deep-folders-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
