import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A signed-in buyer with one project folder held in memory, which the folder dialog answers.
function buyerWithProject(theme) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, fakeGit, nativeReply } = window.PelkoFake;
  // Each scenario starts from a fresh store (the browser profile is shared between scenarios).
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const project = new MemoryProject("/home/lan/shop", {
    "package.json": '{\n  "name": "shop",\n  "scripts": { "test": "vitest" }\n}\n',
    "README.md": "# Shop\n\nCửa hàng mẫu.\n",
    "src/cart.ts": [
      "export interface Item {",
      "  id: string;",
      "  price: number;",
      "  qty: number;",
      "}",
      "",
      "export function total(items: Item[]): number {",
      "  return items.reduce((sum, i) => sum + i.price * i.qty, 0);",
      "}",
      "",
    ].join("\n"),
    "src/checkout.ts": 'import { total } from "./cart";\n\nexport const pay = (items) => total(items);\n',
    "src/ui/Button.tsx": "export const Button = () => null;\n",
  });
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  // Git over the same files: the cart edited since the last commit, an old file deleted.
  const committed = { "src/cart.ts": project.files.get("src/cart.ts"), "old.txt": "tạm\n" };
  fakeGit(bridge, {
    changes: [{ status: "M", path: "src/cart.ts" }, { status: "D", path: "old.txt" }],
    diff: (path) => ({ before: committed[path] ?? null, after: project.files.get(path) ?? null }),
  });
  bridge.on("buyer_checkpoints", nativeReply("buyer_checkpoints", []));
  bridge.on("project_exec", ({ command }) => {
    const out = [["stdout", ` ✓ tests/cart.test.ts (3 tests) · ${command}`], ["stderr", " ✗ tests/checkout.test.ts > thanh toán"]];
    out.forEach(([stream, line], i) => setTimeout(() => bridge.emit("local-term", { kind: "line", stream, line }), 20 * i));
    setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 1 }), 20 * out.length + 20);
    return null;
  });
  bridge.on("project_exec_stop", nativeReply("project_exec_stop", null));
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.on("plugin:dialog|open", { result: "/home/lan/shop" });
  window.__PELKO__ = bridge;
  window.__project = project;
}

for (const theme of ["light", "dark"]) {
  test(`projects → open folder → edit → save → search → quick open → terminal → diff → stage → commit → discard (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyerWithProject, theme);
    await page.goto(`${h.server.url}/projects`);
    await page.getByText("Mở dự án đầu tiên").waitFor();
    await shot(page, `projects-empty-${theme}`);

    await page.getByText("Mở dự án đầu tiên").click();
    await page.getByRole("tree").waitFor();
    assert.equal(new URL(page.url()).search, "?root=%2Fhome%2Flan%2Fshop");
    await page.getByText("Tìm & mở code tức thì").waitFor();
    await shot(page, `workspace-welcome-${theme}`);

    // Edit and save with Ctrl+S.
    await page.getByRole("button", { name: "src", exact: true }).click();
    await page.getByRole("button", { name: "cart.ts", exact: true }).click();
    const editor = page.getByRole("textbox", { name: "src/cart.ts" });
    await editor.waitFor();
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("export const EMPTY: Item[] = [];\n");
    await page.getByText("● chưa lưu").waitFor();
    await shot(page, `workspace-editing-${theme}`);
    await page.keyboard.press("Control+s");
    await page.getByText("Đã lưu").waitFor();
    assert.match(await page.evaluate(() => window.__project.files.get("src/cart.ts")), /export const EMPTY: Item\[\] = \[\];\n$/);

    // Find in the file.
    await page.keyboard.press("Control+f");
    await page.getByPlaceholder("Tìm trong file này… (Enter: tiếp theo)").fill("item");
    await page.getByTestId("find-counter").getByText("1/5").waitFor();

    // Search the project, open a hit at its line.
    await page.keyboard.press("Control+Shift+F");
    await page.getByPlaceholder("Nhập từ khóa (≥ 2 ký tự)…").fill("total");
    await page.getByText("3 kết quả trong 2 file").waitFor();
    await shot(page, `workspace-search-${theme}`);
    await page.getByRole("button", { name: /^3\s*export const pay/ }).click();
    await page.getByRole("textbox", { name: "src/checkout.ts" }).waitFor();
    await page.getByTestId("line-highlight").waitFor();

    // Quick open.
    await page.keyboard.press("Control+p");
    const quick = page.getByRole("dialog", { name: "Mở nhanh file" });
    await quick.waitFor();
    await page.keyboard.type("button");
    await quick.getByRole("option", { name: /Button\.tsx/ }).waitFor();
    await shot(page, `workspace-quick-open-${theme}`);
    await page.keyboard.press("Enter");
    await page.getByRole("textbox", { name: "src/ui/Button.tsx" }).waitFor();
    assert.equal(await page.getByRole("tab").count(), 3);

    // The terminal under the editor: a failing test run.
    await page.keyboard.press("Control+`");
    assert.equal(await page.getByTitle("Bật/tắt Terminal chạy lệnh tại máy (0đ) (Ctrl+`)").getAttribute("aria-pressed"), "true");
    const command = page.getByRole("textbox", { name: "Lệnh" });
    await command.fill("npm test");
    await command.press("Enter");
    await page.getByText("— Kết thúc với mã 1").waitFor();
    await shot(page, `workspace-terminal-${theme}`);

    // Git: the changed file's diff in a tab, stage it there, commit, discard the other change.
    await page.getByRole("button", { name: "Git & điểm khôi phục" }).click();
    await page.getByRole("list", { name: "Thay đổi" }).getByText("src/cart.ts").click();
    await page.getByRole("tab", { name: /cart\.ts \(thay đổi\)/ }).waitFor();
    await page.getByText("Git · Thay đổi chưa commit").waitFor();
    await shot(page, `workspace-diff-${theme}`);
    await page.getByRole("button", { name: "Stage (+)" }).first().click();
    await page.getByText("Đã stage (1)").waitFor();
    await page.getByRole("textbox", { name: "Nội dung commit" }).fill("Thêm giỏ hàng rỗng");
    await page.getByRole("button", { name: "Commit", exact: true }).click();
    await page.getByText("Đã commit thành công.").waitFor();
    const oldRow = page.getByRole("list", { name: "Thay đổi" }).locator("li", { hasText: "old.txt" });
    await oldRow.hover();
    await oldRow.getByRole("button", { name: "Loại bỏ thay đổi" }).click();
    await page.getByRole("list", { name: "Thay đổi" }).locator("li", { hasText: "old.txt" }).waitFor({ state: "detached" });
    await shot(page, `workspace-git-${theme}`);

    // Back to the list, which now holds the project.
    await page.getByRole("button", { name: "Dự án của tôi" }).click();
    await page.getByText("/home/lan/shop").waitFor();
    await shot(page, `projects-list-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test("dragging the left separator resizes the pane and a double click resets it", async () => {
  const { page, problems } = await openPage(h.browser.context, buyerWithProject, "light");
  await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);
  await page.getByRole("tree").waitFor();
  const pane = page.getByTestId("pane-left");
  assert.equal(Math.round((await pane.boundingBox()).width), 280);
  const sep = page.getByTitle("Kéo để thay đổi độ rộng (nhấp đúp để đặt lại)");
  const box = await sep.boundingBox();
  await page.mouse.move(box.x + 2, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 402, box.y + 200, { steps: 5 });
  await page.mouse.up();
  assert.equal(Math.round((await pane.boundingBox()).width), 540);
  assert.equal(await page.evaluate(() => localStorage.getItem("pelko-pane-left")), "540");
  await sep.dblclick();
  assert.equal(Math.round((await pane.boundingBox()).width), 280);
  assert.equal(await page.evaluate(() => localStorage.getItem("pelko-pane-left")), "280");
  assert.deepEqual(problems, []);
  await page.close();
});

// A project with a file of the longest name a folder holds (255 characters) and one whose read is refused with the
// text the native side gives a path past its bound.
function longNames(theme) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const long = `${"ten-rat-dai-".repeat(20)}${"x".repeat(11)}.txt`;
  const project = new MemoryProject("/home/lan/shop", { [long]: "dài\n", "a.ts": "a\n", "sau.txt": "refused\n" });
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.on("project_read_file", (args) =>
    args.path === "sau.txt"
      ? Promise.reject(`Đường dẫn của mục này dài hơn 1.024 byte – ứng dụng không mở được mục ở sâu như vậy: ${"thu-muc-sau/".repeat(90)}sau.txt`)
      : project.fixture().commands.project_read_file(args),
  );
  window.__PELKO__ = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`a 255-character name takes a part of the tab strip; a long refusal wraps in the editor (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, longNames, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);
    await page.getByRole("tree").waitFor();
    await page.getByRole("button", { name: /^ten-rat-dai-/ }).click();
    await page.getByRole("button", { name: "a.ts", exact: true }).click();
    const strip = await page.getByRole("tablist").boundingBox();
    const longTab = await page.getByRole("tab", { name: /^ten-rat-dai-/ }).boundingBox();
    const shortTab = await page.getByRole("tab", { name: "a.ts" }).boundingBox();
    assert.ok(longTab.width <= 240, `long tab ${longTab.width}px`);
    assert.ok(shortTab.x + shortTab.width <= strip.x + strip.width, "the next tab is in view");
    await page.getByRole("button", { name: "sau.txt", exact: true }).click();
    const refusal = page.getByText(/^Đường dẫn của mục này dài hơn 1\.024 byte/);
    await refusal.waitFor();
    const box = await refusal.boundingBox();
    const main = await page.locator("main").boundingBox();
    assert.ok(box.x >= main.x && box.x + box.width <= main.x + main.width + 1, JSON.stringify({ box, main }));
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await shot(page, `workspace-long-names-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
