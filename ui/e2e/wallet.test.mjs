import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

function buyer() {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, WALLET, nativeReply } = window.PelkoFake;
  const bridge = new FakeBridge(APP_FIXTURE, WALLET.WALLET_FIXTURE);
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  // A QR valid for the next 15 minutes, as the server gives it.
  bridge.onApi("POST", "/api/v1/topups", () => ({ ...WALLET.TOPUP, expiresAt: new Date(Date.now() + 15 * 60_000).toISOString() }));
  window.__PELKO__ = bridge;
  window.__bridge = bridge;
}

async function setTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem("pelko-theme", t), theme);
  await page.reload();
}

for (const theme of ["light", "dark"]) {
  test(`top-up: form → QR → completed (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyer);
    await page.goto(`${h.server.url}/wallet`);
    await setTheme(page, theme);
    await page.getByText("Thưởng giới thiệu").waitFor();
    await page.getByRole("textbox", { name: /Số tiền/ }).fill("+50.000");
    await page.getByText("Số tiền không được có dấu cộng hoặc trừ.").waitFor();
    await shot(page, `wallet-refused-${theme}`);
    await page.getByRole("button", { name: "100.000đ" }).click();
    await shot(page, `wallet-form-${theme}`);
    await page.getByRole("button", { name: "Tạo mã QR nạp Credit" }).click();
    await page.getByText("PELKO100001").waitFor();
    await page.getByText(/Đang chờ chuyển khoản · \d/).waitFor();
    assert.equal(await page.getByRole("img", { name: /Mã QR chuyển khoản/ }).evaluate((img) => img.naturalWidth > 0), true);
    await shot(page, `wallet-qr-${theme}`);
    await page.evaluate(() => window.__bridge.emit("server-event", { type: "topup.completed", payload: { code: "PELKO100001" } }));
    await page.getByText("Nạp Credit thành công").waitFor();
    await shot(page, `wallet-completed-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test(`history: a conversation and its Markdown export (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyer);
    await page.goto(`${h.server.url}/history`);
    await setTheme(page, theme);
    // The journal is answered when the test says, as a long one is read: the pane says it is opening meanwhile.
    await page.evaluate(() => {
      const { WALLET } = window.PelkoFake;
      window.__bridge.on("history_get", () => new Promise((resolve) => (window.answerJournal = () => resolve(WALLET.JOURNAL))));
    });
    await page.getByText("Sửa lỗi đăng nhập", { exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Đang mở phiên…" }).waitFor();
    await shot(page, `history-opening-${theme}`);
    await page.evaluate(() => window.answerJournal());
    await page.getByText("Sửa lỗi đăng nhập giúp tôi").waitFor();
    assert.equal(await page.getByText("Đang mở phiên…").count(), 0);
    await shot(page, `history-${theme}`);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Xuất Markdown" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "pelko-PK-1042.md");
    const text = readFileSync(await download.path(), "utf8");
    assert.match(text, /^\n### Bạn\nSửa lỗi đăng nhập giúp tôi\n\n### AI\n/);
    // The assistant's link opens the browser through the opener, never the page.
    await page.getByRole("button", { name: "tài liệu" }).click();
    assert.equal(new URL(page.url()).pathname, "/history");
    const opened = await page.evaluate(() => window.__bridge.callsOf("plugin:opener|open_url").map((c) => c.args.url));
    assert.deepEqual(opened, ["https://example.com/docs"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
