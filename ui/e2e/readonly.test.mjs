import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A signed-in buyer opening a project folder this user may not write (the native check says so).
function buyerWithReadOnlyProject(theme) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const project = new MemoryProject("/home/lan/docs", { "README.md": "# Tài liệu\n\nChỉ để đọc.\n" });
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  bridge.on("project_check", nativeReply("project_check", { root: "/home/lan/docs", name: "docs", writable: false }));
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  window.__PELKO__ = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`a read-only project opens with a notice that nothing can be written (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyerWithReadOnlyProject, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fdocs`);
    await page.getByRole("tree").waitFor();
    const notice = page.getByRole("status").filter({ hasText: "Thư mục dự án này chỉ đọc" });
    await notice.waitFor();
    assert.match(await notice.textContent(), /không lưu, sửa hay tạo được file nào/);
    await shot(page, `workspace-read-only-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
