import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A buyer with the sample listings; renting makes order o-77, which the orders list then holds and cancelling
// closes. The native message box answers OK.
function marketplace(theme) {
  localStorage.setItem("pelko-theme", theme);
  const { FakeBridge, APP_FIXTURE, MARKET_FIXTURE, ORDER, ORDER_DETAIL, USERS, signedIn, nativeReply } = window.PelkoFake;
  const bridge = new FakeBridge(APP_FIXTURE, MARKET_FIXTURE);
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.on("plugin:dialog|message", { result: "Ok" });
  let order = null;
  bridge.onApi("GET", "/api/v1/orders?role=buyer&pageSize=30", () => (order ? [order] : []));
  bridge.onApi("POST", "/api/v1/orders", () => {
    order = order ?? { ...ORDER };
    return { id: order.id };
  });
  bridge.onApi("GET", "/api/v1/orders/o-77", () => ({ ...ORDER_DETAIL, ...order }));
  bridge.onApi("POST", "/api/v1/orders/o-77/cancel", () => {
    order = { ...order, status: "Cancelled" };
    return {};
  });
  window.__PELKO__ = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`market → listing → rent → orders → cancel (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, marketplace, theme);
    await page.setViewportSize({ width: 1360, height: 900 });
    await page.goto(`${h.server.url}/market`);
    await page.getByRole("link", { name: "Claude Pro còn 54% Session 5h · Xả giá rẻ" }).waitFor();
    await page.getByText("Credit: 120.000đ · Nạp thêm →").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), theme === "dark");
    await shot(page, `market-${theme}`);

    await page.getByRole("button", { name: "★4,8 (12)" }).click();
    await page.getByRole("dialog").getByText("Phản hồi nhanh,").waitFor();
    await shot(page, `market-reviews-${theme}`);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await page.getByRole("link", { name: "Claude Pro còn 54% Session 5h · Xả giá rẻ" }).click();
    const rent = page.getByRole("button", { name: "Thuê ngay & Mở dự án" });
    await page.getByText("Mức dùng tối đa phiên này").waitFor();
    assert.equal(await rent.isEnabled(), true);
    await shot(page, `listing-${theme}`);
    await rent.dblclick();
    await page.waitForURL("**/workspace/o-77");
    const posts = await page.evaluate(() => window.__PELKO__.apiCalls("POST", "/api/v1/orders").length);
    assert.equal(posts, 1);

    // The workspace is a screen of its own; back on the listing, the sidebar leads to the orders.
    await page.goBack();
    await page.getByRole("link", { name: "Đơn thuê của tôi" }).click();
    await page.getByRole("cell", { name: "PK-000077" }).click();
    await page.getByRole("heading", { name: "Claude Pro còn 54% Session 5h · Xả giá rẻ" }).waitFor();
    await shot(page, `order-${theme}`);
    await page.getByRole("button", { name: "Hủy đơn" }).click();
    await page.getByText("Đã hủy").waitFor();
    assert.equal(await page.getByRole("button", { name: "Hủy đơn" }).count(), 0);
    const asked = await page.evaluate(() => window.__PELKO__.callsOf("plugin:dialog|message").map((c) => c.args.message));
    assert.deepEqual(asked, ["Hủy đơn này? Toàn bộ ngân sách tạm giữ sẽ hoàn về Credit."]);
    await page.getByRole("link", { name: "← Đơn thuê" }).click();
    await page.getByRole("cell", { name: "PK-000077" }).waitFor();
    await page.getByText("Đã hủy").waitFor();
    await shot(page, `orders-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
