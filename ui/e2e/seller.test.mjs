import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A seller whose machine is set up by the quick setup: `seller_state` has agents once `seller_register` ran.
function seller() {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, SELLER, nativeReply } = window.PelkoFake;
  const bridge = new FakeBridge(APP_FIXTURE, SELLER.SELLER_FIXTURE);
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.seller)));
  bridge.on("seller_state", () => ({
    ...SELLER.SELLER_STATE,
    sessions: [],
    sources: [{ installationId: "inst-1", status: "Available" }],
    installs: bridge.callsOf("seller_register").length > 0 ? SELLER.SELLER_STATE.installs.slice(0, 1) : [],
  }));
  bridge.on("cli_probe", () => new Promise((resolve) => setTimeout(() => resolve(SELLER.PROBE_PASSED), 1500)));
  // The server knows this machine and its listing once the quick setup ran.
  const setUp = () => bridge.callsOf("seller_register").length > 0;
  bridge.on("seller_sync", () => ({ machine: setUp() ? SELLER.MACHINES[0] : null, detected: [] }));
  bridge.onApi("GET", "/api/v1/seller/listings", () =>
    bridge.apiCalls("POST", "/api/v1/seller/quick-setup").length > 0 ? SELLER.LISTINGS : [],
  );
  const earnings = { net: 45000, orders: 1, totalTokens: 1250000 };
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (name, args) =>
    name === "api_request" && String(args.path).startsWith("/api/v1/seller/earnings?from=")
      ? Promise.resolve(earnings)
      : invoke(name, args);
  // The session list as the marketplace gives it: a running order's usage and charge come when it settles.
  const order = { listingTitle: "Claude Pro · máy nhà Minh", createdAt: "2026-12-09T06:00:00Z", canReview: false };
  const none = { totalInputTokens: 0, totalCachedTokens: 0, totalOutputTokens: 0, duePrice: 0 };
  bridge.onApi("GET", "/api/v1/orders?role=seller&pageSize=30", { result: [
    { ...order, ...none, id: "o-2", orderNo: "PK-2002", buyerName: "Hùng", status: "InProgress", price: 80000 },
    { ...order, id: "o-1", orderNo: "PK-1998", buyerName: "Lan", status: "Completed", price: 50000, duePrice: 4200,
      totalInputTokens: 120000, totalCachedTokens: 800000, totalOutputTokens: 30000 },
    { ...order, ...none, id: "o-0", orderNo: "PK-1990", buyerName: "Mai", status: "Cancelled", price: 30000 },
  ] });
  window.__PELKO__ = bridge;
  window.__bridge = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`seller: setup → dashboard → listings → earnings (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, seller);
    await page.goto(`${h.server.url}/seller`);
    await page.evaluate((t) => localStorage.setItem("pelko-theme", t), theme);
    await page.reload();
    await page.getByText("Máy này chưa được thiết lập").waitFor();
    await shot(page, `seller-empty-${theme}`);
    await page.getByRole("link", { name: /Thiết lập nhanh trong 1 phút/ }).click();

    await page.getByText("/usr/local/bin/claude").waitFor();
    await page.getByRole("textbox", { name: /Tên máy/ }).fill("PC ở nhà");
    await shot(page, `seller-setup-${theme}`);
    await page.getByRole("button", { name: "Kiểm tra & Bật xả quota ngay" }).click();
    await page.getByText("1/3 · Đang kiểm tra an toàn Claude Code (tối đa 1-2 phút)…").first().waitFor();
    await shot(page, `seller-setup-probing-${theme}`);

    await page.getByText("Đang trực tuyến – sẵn sàng nhận khách").waitFor();
    assert.equal(new URL(page.url()).pathname, "/seller");
    await page.getByText("PK-2001 · tối đa 50.000đ").waitFor();
    await page.getByText("Chờ mở: 45.000đ").waitFor();
    await shot(page, `seller-dashboard-${theme}`);
    const body = await page.evaluate(() => window.__bridge.apiCalls("POST", "/api/v1/seller/quick-setup")[0].args.body);
    assert.equal(body.installationId, "inst-1");
    assert.equal(body.sellerDailyCapVnd, 10000);

    // Run again: the machine is set up; its name and listing stay, nothing new is opened.
    await page.getByRole("link", { name: "Thiết lập nhanh" }).click();
    await page.getByText("Máy này đã được thiết lập").waitFor();
    await page.getByRole("button", { name: "Kiểm tra lại CLI" }).waitFor();
    await shot(page, `seller-setup-again-${theme}`);
    await page.getByRole("button", { name: "Kiểm tra lại CLI" }).click();
    await page.getByText("Đang trực tuyến – sẵn sàng nhận khách").waitFor();
    assert.equal(await page.evaluate(() => window.__bridge.apiCalls("POST", "/api/v1/seller/quick-setup").length), 1);
    const names = await page.evaluate(() => window.__bridge.callsOf("seller_register").map((c) => c.args.displayName));
    assert.deepEqual(names, ["PC ở nhà", "PC ở nhà"]);

    await page.getByRole("link", { name: "Gói xả quota" }).click();
    await page.getByText("Claude Pro còn 54%").waitFor();
    await page.getByRole("button", { name: /Cấu hình khung giờ hoạt động theo tuần/ }).click();
    const centre = async (name) => {
      const box = await page.getByRole("gridcell", { name, exact: true }).boundingBox();
      return [box.x + box.width / 2, box.y + box.height / 2];
    };
    // A drag across Monday 08–11, passing through every cell on the way.
    const [fromX, fromY] = await centre("T2 8h");
    const [toX, toY] = await centre("T2 11h");
    await page.mouse.move(fromX, fromY);
    await page.mouse.down();
    await page.mouse.move(toX, toY, { steps: 12 });
    await page.mouse.up();
    await page.getByRole("button", { name: "Tạo gói" }).click();
    await page.getByRole("button", { name: "Lưu", exact: true }).waitFor();
    await shot(page, `seller-listings-${theme}`);
    await page.getByRole("button", { name: "Lưu lịch" }).click();
    await page.getByText("Đã lưu lịch.").waitFor();
    const schedule = await page.evaluate(
      () => window.__bridge.apiCalls("PUT", "/api/v1/seller/cli-installations/inst-1/schedule")[0].args.body,
    );
    assert.deepEqual(schedule, [
      { dayOfWeek: 0, startMinute: 60, endMinute: 180 },
      { dayOfWeek: 1, startMinute: 480, endMinute: 720 },
    ]);

    await page.getByRole("link", { name: "Doanh thu & Rút tiền" }).click();
    await page.getByText("FT2612080001").waitFor();
    // A pasted amount with a decimal part is refused with why, never read as another number.
    const amount = page.getByRole("textbox", { name: /Số tiền muốn rút/ });
    await amount.fill("50,000.50");
    await page.getByText("Số tiền tính bằng đồng chẵn, không có phần lẻ sau dấu thập phân.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Gửi yêu cầu rút tiền" }).isDisabled(), true);
    await shot(page, `seller-earnings-refused-${theme}`);
    await amount.fill("50.000");
    await page.getByRole("textbox", { name: /Mã 2FA/ }).fill("123456");
    await page.getByRole("button", { name: "Gửi yêu cầu rút tiền" }).click();
    await page.getByText(/Đã gửi yêu cầu rút doanh thu/).waitFor();
    const sent = await page.evaluate(() => window.__bridge.apiCalls("POST", "/api/v1/wallet/withdrawals").map((c) => c.args.body.amount));
    assert.deepEqual(sent, [50000]);
    await shot(page, `seller-earnings-${theme}`);

    // The guests' sessions: a running one's figures not given yet are said so, the cap beside the amount paid.
    await page.goto(`${h.server.url}/seller/orders`);
    const running = page.locator("tr", { hasText: "PK-2002" });
    await running.getByText("Chưa có số liệu").waitFor();
    await running.getByText("Chưa quyết toán").waitFor();
    await running.getByText("trần 80.000đ").waitFor();
    assert.equal(await running.getByText(/^0\s*token$/).count(), 0);
    await page.locator("tr", { hasText: "PK-1998" }).getByText("trần 50.000đ").waitFor();
    await shot(page, `seller-orders-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// A seller with a checked agent and no listing yet: the listings screen says so and leads to the first listing.
function sellerWithoutListings(theme) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, SELLER, nativeReply } = window.PelkoFake;
  localStorage.setItem("pelko-theme", theme);
  const bridge = new FakeBridge(APP_FIXTURE, SELLER.SELLER_FIXTURE);
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.seller)));
  bridge.onApi("GET", "/api/v1/seller/listings", () => []);
  window.__PELKO__ = bridge;
}

for (const theme of ["light", "dark"]) {
  test(`seller: no listing yet → the first listing's editor (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, sellerWithoutListings, theme);
    await page.goto(`${h.server.url}/seller/listings`);
    await page.getByText("Chưa có gói nào").waitFor();
    await page.getByText("Tạo gói đầu tiên để người thuê thấy máy của bạn trên Marketplace.").waitFor();
    await shot(page, `seller-listings-empty-${theme}`);
    await page.getByRole("button", { name: "Tạo gói đầu tiên" }).click();
    await page.getByRole("button", { name: "Lưu", exact: true }).waitFor();
    assert.equal(await page.getByText("Chưa có gói nào").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
