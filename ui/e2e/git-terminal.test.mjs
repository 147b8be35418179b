import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A small repository held by the fake native side: git commands change it, the terminal prints a failing test run.
function fakeRepo() {
  const { FakeBridge, fakeGit, nativeReply } = window.PelkoFake;
  const bridge = new FakeBridge();
  const lines = (n, edit) => Array.from({ length: n }, (_, i) => (edit?.[i + 1] ?? `  dòng ${i + 1} của giỏ hàng`) + "\n").join("");
  const files = {
    "src/cart.ts": { before: lines(60), after: lines(60, { 12: "  const total = items.reduce((s, i) => s + i.price * i.qty, 0);", 40: "  return formatDong(total);" }) },
    "README.md": { before: null, after: "# Cửa hàng\n\nChạy `npm test`.\n" },
    "old.txt": { before: "tạm\n", after: null },
  };
  fakeGit(bridge, {
    branches: ["main", "giao-dien"],
    changes: [
      { status: "M", path: "src/cart.ts" },
      { status: "U", path: "README.md" },
      { status: "D", path: "old.txt" },
    ],
    commits: [{ hash: "1".repeat(40), shortHash: "1111111", message: "Khởi tạo dự án", author: "Lan", at: "2 giờ trước" }],
    diff: (path) => files[path],
    commitTakesAll: true,
  });
  bridge.on("buyer_file_diff", ({ path }) => ({ path, ...files[path] }));
  bridge.on("buyer_changes", nativeReply("buyer_changes", [{ status: "M", path: "src/cart.ts" }]));
  bridge.on("buyer_checkpoints", {
    result: [
      { id: "c2", label: "Trước lượt 2", at: "2026-12-14T09:41:00+07:00" },
      { id: "c1", label: "Baseline 1042", at: "2026-12-14T09:30:00+07:00" },
    ],
  });
  bridge.on("plugin:dialog|message", (args) => (args.buttons === "OkCancel" ? "Ok" : null));
  const out = [
    ["stdout", "> cua-hang@1.0.0 test"],
    ["stdout", "> vitest run"],
    ["stdout", ""],
    ["stdout", " ✓ tests/format.test.ts (4 tests)"],
    ["stderr", " ✗ tests/cart.test.ts > tổng tiền có phí giao hàng"],
    ["stderr", "   AssertionError: expected 125000 to be 130000"],
    ["stdout", " Tests  1 failed | 4 passed (5)"],
  ];
  bridge.on("project_exec", () => {
    out.forEach(([stream, line], i) => setTimeout(() => bridge.emit("local-term", { kind: "line", stream, line }), 20 * i));
    setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 1 }), 20 * out.length + 20);
    return null;
  });
  bridge.on("project_exec_stop", nativeReply("project_exec_stop", null));
  window.__PELKO__ = bridge;
}

test("the AI's checkpoints and a checkpoint's dialog (panels page, both themes)", async () => {
  for (const theme of ["light", "dark"]) {
    const { page, problems } = await openPage(h.browser.context, fakeRepo);
    await page.goto(`${h.server.url}/panels/?theme=${theme}`);
    await page.getByRole("tab", { name: /Điểm AI/ }).click();
    await page.getByRole("button", { name: /Bắt đầu phiên 1042/ }).waitFor();
    await page.evaluate(() =>
      window.__PELKO__.on("buyer_checkpoint_changes", { result: [{ status: "M", path: "src/cart.ts" }] }),
    );
    await page.getByRole("button", { name: /Trước lượt 2/ }).click();
    const dialog = page.getByRole("dialog", { name: "Trước lượt 2" });
    await dialog.getByText("1 file khác so với hiện tại.", { exact: false }).waitFor();
    await shot(page, `git-checkpoint-${theme}`);
    await dialog.getByText("src/cart.ts").click();
    await page.getByText("So với “Trước lượt 2”").waitFor();
    await page.getByRole("button", { name: "Khôi phục file này" }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  }
});

// A signed-in buyer's project in memory with a small Git of its own over the same files: HEAD, the index and the
// working files, so that stage, discard, commit and the diffs behave as git would. The terminal prints a failing
// test run.
function workspaceWithGit(theme) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const lines = (n, edit = {}) => Array.from({ length: n }, (_, i) => (edit[i + 1] ?? `  // bước ${i + 1} của giỏ hàng`) + "\n").join("");
  const committed = {
    "package.json": '{\n  "name": "shop",\n  "scripts": { "test": "vitest" }\n}\n',
    "src/cart.ts": lines(60),
    "old.txt": "tạm\n",
  };
  const project = new MemoryProject("/home/lan/shop", committed);
  project.write("src/cart.ts", lines(60, { 12: "  const total = items.reduce((s, i) => s + i.price * i.qty, 0);", 40: "  return formatDong(total);" }));
  project.write("README.md", "# Cửa hàng\n\nChạy `npm test`.\n");
  project.files.delete("old.txt");
  const head = new Map(Object.entries(committed));
  const index = new Map(head);
  const commits = [{ hash: "1".repeat(40), shortHash: "1111111", message: "Khởi tạo dự án", author: "Lan", at: "2 giờ trước" }];
  const letter = (from, to, p) => (!from.has(p) ? (from === head ? "A" : "U") : !to.has(p) ? "D" : "M");
  const differing = (from, to) =>
    [...new Set([...from.keys(), ...to.keys()])].filter((p) => from.get(p) !== to.get(p)).sort().map((p) => ({ status: letter(from, to, p), path: p }));
  const copy = (from, to, path) => (from.has(path) ? to.set(path, from.get(path)) : to.delete(path));
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.on("git_status", () => ({
    isRepo: true,
    branch: "main",
    branches: ["main"],
    hasRemote: false,
    ahead: 0,
    behind: 0,
    staged: differing(head, index),
    changes: differing(index, project.files),
    recentCommits: commits,
    error: null,
  }));
  bridge.on("git_stage", ({ paths }) => {
    for (const c of differing(index, project.files)) if (paths.length === 0 || paths.includes(c.path)) copy(project.files, index, c.path);
    return null;
  });
  bridge.on("git_unstage", ({ paths }) => {
    for (const c of differing(head, index)) if (paths.length === 0 || paths.includes(c.path)) copy(head, index, c.path);
    return null;
  });
  bridge.on("git_discard", ({ path }) => {
    copy(index, project.files, path);
    return null;
  });
  // git knows no author until the buyer gives one for this project (the native side answers with git's own text).
  let identity = null;
  bridge.on("git_commit", ({ message, authorName, authorEmail }) => {
    if (authorName) identity = `${authorName} <${authorEmail}>`;
    if (!identity) {
      throw (
        "GIT_NO_IDENTITY|Author identity unknown\n\n*** Please tell me who you are.\n\nRun\n\n" +
        '  git config --global user.email "you@example.com"\n  git config --global user.name "Your Name"\n\n' +
        "to set your account's default identity.\nOmit --global to set the identity only in this repository.\n\n" +
        "fatal: unable to auto-detect email address (got 'lan@may-cua-lan.(none)')"
      );
    }
    for (const p of new Set([...index.keys(), ...project.files.keys()])) copy(project.files, index, p);
    for (const p of new Set([...head.keys(), ...index.keys()])) copy(index, head, p);
    commits.unshift({ hash: "2".repeat(40), shortHash: "2222222", message, author: "Lan", at: "vừa xong" });
    return { ok: true, output: "" };
  });
  bridge.on("git_diff", ({ path, staged }) => {
    const [from, to] = staged ? [head, index] : [index, project.files];
    return { path, before: from.get(path) ?? null, after: to.get(path) ?? null };
  });
  const questions = [];
  bridge.on("plugin:dialog|message", (args) => {
    if (args.buttons !== "OkCancel") return null;
    questions.push(args.message);
    return "Ok";
  });
  const out = [
    ["stdout", "> shop@1.0.0 test"],
    ["stdout", "> vitest run"],
    ["stdout", ""],
    ["stdout", " ✓ tests/format.test.ts (4 tests)"],
    ["stderr", " ✗ tests/cart.test.ts > tổng tiền có phí giao hàng"],
    ["stderr", "   AssertionError: expected 125000 to be 130000"],
    ["stdout", " Tests  1 failed | 4 passed (5)"],
  ];
  bridge.on("project_exec", () => {
    out.forEach(([stream, line], i) => setTimeout(() => bridge.emit("local-term", { kind: "line", stream, line }), 20 * i));
    setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 1 }), 20 * out.length + 20);
    return null;
  });
  bridge.on("project_exec_stop", nativeReply("project_exec_stop", null));
  window.__PELKO__ = bridge;
  window.__git = { head, index, questions };
}

for (const theme of ["light", "dark"]) {
  test(`workspace: terminal, diff, discard, stage and commit (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, workspaceWithGit, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);
    await page.getByRole("tree").waitFor();

    // Terminal: a failing test run.
    await page.keyboard.press("Control+`");
    const command = page.getByRole("textbox", { name: "Lệnh" });
    await command.fill("npm test");
    await command.press("Enter");
    await page.getByText("— Kết thúc với mã 1").waitFor();
    await page.getByRole("button", { name: "Gửi lỗi cho AI sửa" }).waitFor();
    // In this narrow centre pane the header keeps to one line: every control sits on the title's line.
    const header = page.getByRole("region", { name: "Terminal" }).locator("header");
    const middles = await header
      .locator("h2, button")
      .evaluateAll((els) => els.map((el) => Math.round(el.getBoundingClientRect().top + el.getBoundingClientRect().height / 2)));
    assert.ok(middles.length >= 7 && middles.every((m) => Math.abs(m - middles[0]) <= 2), `header controls at ${middles}`);
    await shot(page, `workspace-terminal-run-${theme}`);

    // The Git panel and the diff of a changed file, collapsed around its two edits.
    await page.getByRole("button", { name: "Git & điểm khôi phục" }).click();
    const changes = page.getByRole("list", { name: "Thay đổi" });
    await page.getByText("Thay đổi (3)").waitFor();
    await changes.getByText("src/cart.ts").click();
    await page.getByText("Git · Thay đổi chưa commit").waitFor();
    await page.getByText("+2", { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: /Ẩn \d+ dòng không đổi/ }).count(), 3);
    await shot(page, `workspace-git-diff-${theme}`);

    // Discard the deletion of old.txt (asked first).
    const oldRow = changes.locator("li", { hasText: "old.txt" });
    await oldRow.hover();
    await oldRow.getByRole("button", { name: "Loại bỏ thay đổi" }).click();
    await page.getByText("Thay đổi (2)").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__git.questions), ["Loại bỏ thay đổi của old.txt?"]);

    // Stage from the diff tab, then commit everything.
    await page.locator("button", { hasText: "Stage (+)" }).click();
    await page.getByText("Đã stage (1)").waitFor();
    await page.getByRole("textbox", { name: "Nội dung commit" }).fill("Tính tổng tiền theo số lượng");
    await shot(page, `workspace-git-staged-${theme}`);
    await page.getByRole("button", { name: "Commit", exact: true }).click();
    // No identity yet: the Vietnamese sentence, git's text below, and the offer for this project.
    await page.getByText("Git chưa biết tên và email người commit trên máy này nên chưa commit được.").waitFor();
    await shot(page, `workspace-git-no-identity-${theme}`);
    await page.getByRole("button", { name: "Đặt tên & email cho dự án này" }).click();
    await page.getByRole("dialog").getByRole("textbox").fill("Lan Nguyễn");
    await page.getByRole("button", { name: "Tiếp" }).click();
    await page.getByRole("dialog").getByRole("textbox").fill("lan@example.vn");
    await page.getByRole("button", { name: "Lưu & commit lại" }).click();
    await page.getByText("Đã commit thành công.").waitFor();
    // The diff tab of src/cart.ts, read again, offers nothing that is now staged and committed.
    await page.getByText("Không còn thay đổi chưa stage ở file này.").waitFor();
    assert.equal(await page.locator("button", { hasText: "Stage (+)" }).count(), 0);
    await page.getByText("Không có thay đổi chưa stage.").waitFor();
    assert.equal(await page.evaluate(() => window.__git.head.has("README.md")), true);
    await page.getByRole("button", { name: "Commits gần đây (2)" }).click();
    await page.getByText("Tính tổng tiền theo số lượng").waitFor();
    await shot(page, `workspace-git-committed-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
