import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A small repository held by the fake native side: git commands change it, the terminal prints a failing test run.
function fakeRepo() {
  const { FakeBridge, fakeGit } = window.PelkoFake;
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
  bridge.on("buyer_changes", { result: [{ status: "M", path: "src/cart.ts" }] });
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
  bridge.on("project_exec_stop", { result: null });
  window.__PELKO__ = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`terminal, stage, commit, diff and discard (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, fakeRepo);
    await page.goto(`${h.server.url}/panels/?theme=${theme}`);

    // Terminal: a failing test run, sent to the AI.
    const command = page.getByRole("textbox", { name: "Lệnh" });
    await command.fill("npm test");
    await command.press("Enter");
    await page.getByText("— Kết thúc với mã 1").waitFor();
    await page.getByRole("button", { name: "Gửi lỗi cho AI sửa" }).click();
    const asked = await page.evaluate(() => window.askedAi);
    assert.equal(asked.command, "npm test");
    assert.match(asked.output, /expected 125000 to be 130000/);

    // The diff of a changed file, collapsed around its two edits.
    await page.getByRole("list", { name: "Thay đổi" }).getByText("src/cart.ts").click();
    await page.getByText("Git · Thay đổi chưa commit").waitFor();
    await page.getByText("+2", { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: /Ẩn \d+ dòng không đổi/ }).count(), 3);
    await shot(page, `git-terminal-diff-${theme}`);

    // Discard a deleted file (asked first, answered OK by the fake message box).
    const oldRow = page.getByRole("list", { name: "Thay đổi" }).locator("li", { hasText: "old.txt" });
    await oldRow.hover();
    await oldRow.getByRole("button", { name: "Loại bỏ thay đổi" }).click();
    await page.getByText("Thay đổi (2)").waitFor();

    // Stage from the diff tab, then commit.
    await page.getByRole("button", { name: "Stage (+)" }).first().click();
    await page.getByText("Đã stage (1)").waitFor();
    await page.getByRole("textbox", { name: "Nội dung commit" }).fill("Tính tổng tiền theo số lượng");
    await shot(page, `git-terminal-staged-${theme}`);
    await page.getByRole("button", { name: "Commit", exact: true }).click();
    await page.getByText("Đã commit thành công.").waitFor();
    await page.getByRole("button", { name: "Push (1)" }).waitFor();
    await page.getByRole("button", { name: "Commits gần đây (2)" }).click();
    await page.getByText("Tính tổng tiền theo số lượng").waitFor();
    await shot(page, `git-terminal-committed-${theme}`);

    // The AI's checkpoints and one checkpoint's dialog.
    await page.getByRole("tab", { name: /Điểm AI/ }).click();
    await page.getByRole("button", { name: /Bắt đầu phiên 1042/ }).waitFor();
    await page.evaluate(() =>
      window.__PELKO__.on("buyer_checkpoint_changes", { result: [{ status: "M", path: "src/cart.ts" }] }),
    );
    await page.getByRole("button", { name: /Trước lượt 2/ }).click();
    await page.getByRole("dialog", { name: "Trước lượt 2" }).getByText("1 file khác so với hiện tại.", { exact: false }).waitFor();
    await shot(page, `git-terminal-checkpoint-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
