import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A project with a folder of 30,000 files, and a terminal whose command floods: the fake native side sends what the
// app sends for `seq 1 2000000`, batches of the last 600 lines every 50 ms with the count of the lines skipped.
// The argument: the theme, with ":endless" for a terminal that floods with one endless line instead.
function bigProject(arg) {
  const [theme, kind] = String(arg).split(":");
  const endless = kind === "endless";
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const files = { "README.md": "# Kho lớn\n" };
  for (let i = 0; i < 30000; i++) files[`big/f${String(i).padStart(5, "0")}.txt`] = `${i}\n`;
  const project = new MemoryProject("/home/lan/kho", files);
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.on("project_exec", () => {
    if (endless) {
      // What the app sends for one endless line of 50 MB: pieces of 64 KiB, four in each gathering, the rest
      // counted as skipped, then the last piece with the line that followed it.
      const piece = { stream: "stdout", line: "x".repeat(64 * 1024) };
      for (let k = 0; k < 20; k++)
        setTimeout(() => bridge.emit("local-term", { kind: "lines", lines: [piece, piece, piece, piece], skipped: k * 34 }), 50 * k);
      setTimeout(() => bridge.emit("local-term", { kind: "line", stream: "stdout", line: "xxxxhết" }), 1020);
      setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 0 }), 1040);
      return null;
    }
    const total = 2_000_000;
    const batches = 40;
    const batch = (k) => {
      const last = Math.round((total * (k + 1)) / batches);
      const from = last - 599;
      const before = k === 0 ? 0 : Math.round((total * k) / batches);
      const lines = Array.from({ length: 600 }, (_, i) => ({ stream: "stdout", line: String(from + i) }));
      bridge.emit("local-term", { kind: "lines", lines, skipped: from - 1 - before });
    };
    for (let k = 0; k < batches; k++) setTimeout(() => batch(k), 50 * k);
    setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 0 }), 50 * batches + 20);
    return null;
  });
  bridge.on("project_exec_stop", nativeReply("project_exec_stop", null));
  window.__PELKO__ = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`a folder of 30,000 files and a terminal flood (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, bigProject, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fkho`);
    const tree = page.getByRole("tree");
    await tree.waitFor();
    await page.getByRole("button", { name: "big", exact: true }).click();
    await page.getByRole("button", { name: "f00000.txt" }).waitFor();
    // Listed whole, drawn near the view only.
    const rows = () => page.locator("[role=tree] li.pelko-tree-row").count();
    assert.ok((await rows()) < 500, `${await rows()} rows drawn`);
    await tree.evaluate((el) => {
      const scroller = el.parentElement;
      scroller.scrollTop = scroller.scrollHeight;
    });
    await page.getByRole("button", { name: "f29999.txt" }).waitFor();
    assert.ok((await rows()) < 500, `${await rows()} rows drawn at the end`);

    await page.keyboard.press("Control+`");
    const command = page.getByRole("textbox", { name: "Lệnh" });
    await command.fill("seq 1 2000000");
    await command.press("Enter");
    await page.getByText("— Kết thúc với mã 0").waitFor();
    const log = page.getByRole("log", { name: "Kết quả lệnh" });
    await log.getByText("… (đã bỏ qua 1999401 dòng) …").waitFor();
    const text = await log.innerText();
    assert.ok(text.includes("1999402\n1999403"), "the last lines are whole");
    assert.ok(text.trimEnd().endsWith("2000000\n— Kết thúc với mã 0"), text.slice(-80));
    // A click answers: the file opens.
    await page.getByRole("button", { name: "f29999.txt" }).click();
    await page.getByRole("textbox", { name: "big/f29999.txt" }).waitFor();
    await log.evaluate((el) => (el.scrollTop = 0));
    await shot(page, `flood-explorer-terminal-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

for (const theme of ["light", "dark"]) {
  test(`a terminal flood of one endless line (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, bigProject, `${theme}:endless`);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fkho`);
    await page.getByRole("tree").waitFor();
    await page.keyboard.press("Control+`");
    const command = page.getByRole("textbox", { name: "Lệnh" });
    await command.fill("head -c 50000000 /dev/zero | tr '\\0' x; echo hết");
    await command.press("Enter");
    const log = page.getByRole("log", { name: "Kết quả lệnh" });
    const end = log.getByText("— Kết thúc với mã 0");
    await end.waitFor();
    // The view ends at the newest output, and all that it keeps of the line is there.
    const view = await log.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const last = el.lastElementChild.getBoundingClientRect();
      return { bottom: box.bottom, lastBottom: last.bottom, length: el.textContent.length };
    });
    assert.ok(view.lastBottom <= view.bottom + 1 && view.lastBottom > view.bottom - 40, JSON.stringify(view));
    assert.ok(await log.getByText("xxxxhết").isVisible());
    assert.ok(view.length > 3 * 64 * 1024, `${view.length} characters kept`);
    await log.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await shot(page, `flood-endless-line-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
