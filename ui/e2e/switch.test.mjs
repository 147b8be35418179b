import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A buyer with a project and no AI yet: two sellers online, a native side that plays the rented sessions (each
// order its own session) and keeps each order's journal of the turns sent.
function buyerWithProject(theme) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, emitNative, nativeKey, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right", "pelko-approval-mode"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const project = new MemoryProject("/home/lan/shop", {
    "src/x.ts": "export const x = 1;\n",
    "src/xy.ts": "export const xy = 2;\n",
    ".claude/skills/review-code/SKILL.md": "---\nname: review-code\n---\nHãy rà soát $ARGUMENTS.",
  });
  const seller = (displayName, rating) => ({ displayName, rating, ratingCount: 12, totalUsageCount: 30, totalAiTurns: 420 });
  const listing = (id, name, price, rating) => ({
    id,
    slug: id,
    title: `Claude Code Max · ${name}`,
    description: "Máy riêng, phản hồi nhanh.",
    providerCode: "claude-code",
    providerName: "Claude Code",
    models: ["opus", "sonnet"],
    pricePer1000Cu: price,
    minBudget: 5000,
    instantAvailable: true,
    availableSlots: 2,
    maxSlots: 3,
    presence: "Available",
    seller: seller(name, rating),
  });
  const listings = { items: [listing("l-an", "Minh An", 2.5, 4.9), listing("l-binh", "Thu Bình", 3, 4.7)] };
  const orders = [];
  const journals = {};
  let count = 0;
  const newOrder = (sellerName) => {
    count += 1;
    const order = {
      id: `ord-${count}`,
      status: "InProgress",
      createdAt: `2026-12-14T09:0${count}:00Z`,
      orderNo: `PK-10${count}`,
      sellerName,
      listingTitle: "Claude Code Max",
      price: 200000,
      unitPrice: 2.5,
      totalCu: 0,
    };
    orders.push(order);
    journals[order.id] = [];
    return order;
  };
  let current = null;
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.onApi("GET", "/api/v1/orders?role=buyer&pageSize=30", () => ({ items: orders }));
  bridge.onApi("GET", "/api/v1/marketplace/listings?q=&sort=recommended&pageSize=60", { result: listings });
  bridge.onApi("GET", "/api/v1/marketplace/listings?online=true&sort=recommended&pageSize=30", { result: listings });
  bridge.onApi("GET", "/api/v1/marketplace/listings/l-an/reviews?pageSize=10", {
    result: { items: [{ id: "r1", reviewer: "Hoa", rating: 5, comment: "Nhanh, sửa đúng chỗ.", createdAt: "2026-12-01T00:00:00Z" }], total: 12 },
  });
  bridge.onApi("GET", "/api/v1/wallet?take=1", { result: { balances: { credit: 180000 } } });
  bridge.onApi("POST", "/api/v1/orders/quote", { result: { creditBalance: 180000, budgetCap: 180000, sufficientFunds: true } });
  bridge.onApi("POST", "/api/v1/orders", ({ body }) => newOrder(body.listingId === "l-an" ? "Minh An" : "Thu Bình"));
  bridge.onApi("POST", "/api/v1/orders/quick", () => newOrder("Thu Bình"));
  bridge.on("buyer_current", () => current);
  bridge.on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [".env"], maxReadBytes: 262144 }));
  bridge.on("buyer_start", ({ orderId, root }) => {
    current = { orderId, sessionId: `sess-${orderId}`, provider: "claude-code", endsAt: new Date(Date.now() + 7_200_000).toISOString(), root };
    return current;
  });
  bridge.on("buyer_status", nativeReply("buyer_status", { state: "connecting", mode: "Ask" }));
  bridge.on("history_get", ({ orderId }) => journals[orderId] ?? []);
  bridge.on("history_list", () =>
    orders.filter((o) => journals[o.id].length).map((o) => ({
      orderId: o.id,
      title: journals[o.id][0].data.text,
      meta: { orderNo: o.orderNo },
      updatedAt: o.createdAt,
    })),
  );
  bridge.on("buyer_send", ({ text }) => {
    journals[current.orderId].push({ kind: "prompt", data: { text } });
    return "turn";
  });
  bridge.on("project_list_skills", {
    result: {
      skills: [{ name: "review-code", kind: "skill", description: "Rà soát lỗi trong code", path: ".claude/skills/review-code/SKILL.md" }],
      claudeMdPath: null,
    },
  });
  bridge.on("project_read_skill", ({ path }) => ({ body: project.files.get(path) ?? "" }));
  bridge.on("buyer_handoff", ({ orderId }) => ({ markdown: `# Bàn giao ${orderId}\n`, package: {} }));
  bridge.on("buyer_end", ({ orderId }) => {
    const order = orders.find((o) => o.id === orderId);
    order.status = "Completed";
    order.endReason = "buyer-ended";
    current = null;
    return null;
  });
  bridge.on("buyer_leave", () => {
    current = null;
    return null;
  });
  bridge.on("plugin:dialog|message", (args) => (args.buttons === "OkCancel" ? "Ok" : null));
  window.__PELKO__ = bridge;
  // As the native side emits them: its own examples (fixtures/native.ts) with these values.
  window.agent = (kind, payload) => emitNative(bridge, nativeKey("buyer-session", { kind, payload }), payload);
}

const calls = (page, name) => page.evaluate((n) => window.__PELKO__.callsOf(n).map((c) => c.args), name);
const RESUME = /^Hãy đọc lại ngữ cảnh/;

for (const theme of ["light", "dark"]) {
  test(`in-project market → rent → skill and file → quota → picker → new seller → resume → past conversation → continue (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyerWithProject, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);
    await page.getByText("Chưa có AI cho dự án này").waitFor();

    // The market inside the workspace: a listing's detail, its quote, and renting it for this project.
    await page.getByRole("button", { name: "Chọn người cho thuê", exact: true }).click();
    await page.getByRole("link", { name: "Claude Code Max · Minh An" }).press("Enter");
    await page.getByText("Nhanh, sửa đúng chỗ.").waitFor();
    await page.getByText("~").first().waitFor();
    await shot(page, `switch-market-detail-${theme}`);
    await page.getByRole("button", { name: "Thuê ngay cho dự án này" }).click();
    await page.getByText("Đang kết nối tới máy người cho thuê…").waitFor();
    await page.evaluate(() => window.agent("status", { state: "secure" }));
    await page.getByText("AI đã sẵn sàng").waitFor();

    // "/review-code fix it" with "@src/x" chosen from the file popup.
    const box = page.getByRole("textbox", { name: "Yêu cầu cho AI" });
    await box.click();
    await box.pressSequentially("/rev");
    await page.getByRole("listbox", { name: "Skills & Commands (/)" }).waitFor();
    await shot(page, `switch-skill-popup-${theme}`);
    await box.press("Enter");
    await box.pressSequentially("fix it @src/x");
    await page.getByRole("option", { name: "src/xy.ts" }).waitFor();
    await box.press("Enter");
    assert.equal(await box.inputValue(), "/review-code fix it @src/x.ts ");
    await box.press("Enter");
    await page.getByText("⚡ Đã nạp /review-code (.claude/skills/review-code/SKILL.md)").waitFor();
    const [turn] = await calls(page, "buyer_send");
    assert.equal(turn.text, "/review-code fix it @src/x.ts");
    assert.match(turn.context, /Hãy rà soát fix it @src\/x\.ts\.$/);

    // The seller's quota runs out: the picker offers the other seller first.
    await page.evaluate(() => window.agent("event", { kind: "turn_failed", error_kind: "quota_exhausted", message: "quota" }));
    const picker = page.getByRole("dialog", { name: "Minh An vừa hết quota token" });
    await picker.waitFor();
    await picker.getByText("Hoặc chọn trực tiếp gói đang online (2)").waitFor();
    await shot(page, `switch-picker-${theme}`);
    await picker.getByTestId("switch-candidate").first().getByRole("button", { name: "Chọn & tiếp tục" }).click();
    await picker.waitFor({ state: "detached" });
    await page.getByText("↳ Tiếp nối sang máy/phiên mới · giữ nguyên toàn bộ ngữ cảnh công việc").waitFor();
    assert.deepEqual(await calls(page, "buyer_end"), [{ orderId: "ord-1" }]);
    const rents = (await calls(page, "api_request")).filter((c) => c.method === "POST" && c.path === "/api/v1/orders");
    assert.deepEqual(rents.map((c) => c.body), [{ listingId: "l-an" }, { listingId: "l-binh" }]);
    const starts = await calls(page, "buyer_start");
    assert.equal(starts[1].orderId, "ord-2");
    assert.equal(starts[1].handoff, "# Bàn giao ord-1\n");

    // Once the new session is usable, the resume turn goes out, once.
    await page.evaluate(() => window.agent("status", { state: "secure" }));
    await page.getByText("Đang thuê AI · Thu Bình").waitFor();
    await page.waitForFunction(() => window.__PELKO__.callsOf("buyer_send").length === 2);
    const sends = await calls(page, "buyer_send");
    assert.match(sends[1].text, RESUME);
    await page.evaluate(() => window.agent("event", { kind: "assistant_text", text: "Đã đọc bàn giao, làm tiếp phần sửa `src/x.ts`." }));
    await page.evaluate(() => window.agent("event", { kind: "turn_completed", input_tokens: 10, cached_input_tokens: 0, output_tokens: 5 }));
    await shot(page, `switch-resumed-${theme}`);

    // One conversation entry holds both sessions.
    await page.getByRole("button", { name: "Hội thoại của dự án" }).click();
    await page.getByText(/2 phiên/).waitFor();
    await shot(page, `switch-conversations-${theme}`);

    // Ended, the conversation can be read and continued on another machine.
    await page.getByRole("button", { name: "Kết thúc" }).click();
    await page.getByText("Phiên làm việc đã kết thúc").waitFor();
    const review = page.getByRole("dialog", { name: /Phiên đã kết thúc/ });
    await review.waitFor();
    await review.getByRole("button", { name: "Đóng" }).first().click();
    await page.getByText(/2 phiên/).click();
    await page.getByPlaceholder(/Lời nhắn cho AI mới/).waitFor();
    await page.getByTestId("pane-right").getByText("/review-code fix it @src/x.ts", { exact: true }).waitFor();
    const note = page.getByPlaceholder(/Lời nhắn cho AI mới/);
    await note.fill("Viết thêm test cho x");
    await shot(page, `switch-past-${theme}`);
    await page.getByRole("button", { name: "Nạp ngữ cảnh & chọn máy" }).click();
    const again = page.getByRole("dialog", { name: "Chọn người cho thuê để code tiếp" });
    await again.waitFor();
    await again.getByRole("button", { name: "Ghép & làm tiếp" }).click();
    await again.waitFor({ state: "detached" });
    await page.waitForFunction(() => window.__PELKO__.callsOf("buyer_start").length === 3);
    await page.evaluate(() => window.agent("status", { state: "secure" }));
    await page.waitForFunction(() => window.__PELKO__.callsOf("buyer_send").length === 3);
    assert.equal((await calls(page, "buyer_send"))[2].text, "Viết thêm test cho x");
    await page.getByText("Viết thêm test cho x").waitFor();
    await shot(page, `switch-continued-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
