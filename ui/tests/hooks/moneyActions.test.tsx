import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FakeBridge } from "../../src/native/fakeBridge";
import { DETAIL, MARKET_FIXTURE, ORDER_DETAIL, QUOTE, USERS } from "../../fixtures";
import { SELLER_FIXTURE } from "../../fixtures/seller";
import { TOPUP } from "../../fixtures/wallet";
import { deferred, fakeApp, renderApp } from "../helpers";
import { answerReadySession, BUYER_ORDERS, listing, openEarnings, openMarket, openSwitchPicker, openWallet, openWorkspace } from "./moneyScreens";
import { nativeReply } from "../../fixtures/native";

// Every action that makes an order, pays or withdraws, each sent once per intent: a double click sends one
// request; a click while the answer is being put in place (before the page drew it, or while the follow-up read
// runs) sends nothing more; a retry after a network error carries the same idempotency key and the same body.
// Actions that ask first are answered "Ok".

interface MoneyAction {
  // Shows the screen with the action ready.
  open: () => Promise<FakeBridge>;
  button: () => HTMLElement;
  post: string;
  answer: unknown;
  // What the page reads again to show the result, if anything.
  followUp?: string;
  // How a failure is shown, when not as a text on the page.
  failureShown?: (bridge: FakeBridge, text: string) => Promise<void>;
}

const SELLER_ORDERS = "/api/v1/orders?role=seller&status=active";

async function workspaceMarket() {
  const bridge = openWorkspace();
  fireEvent.click(await screen.findByRole("button", { name: "Chợ AI – chọn người cho thuê" }));
  await screen.findAllByTestId("market-card");
  return bridge;
}

const ACTIONS: Record<string, MoneyAction> = {
  "quick match on the market": {
    open: openMarket,
    button: () => screen.getAllByRole("button", { name: "Thuê ngay" })[0],
    post: "/api/v1/orders/quick",
    answer: { id: "o-9" },
  },
  "renting from a listing's page": {
    open: async () => {
      const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE).onApi("POST", "/api/v1/orders/quote", { result: QUOTE });
      renderApp("/market/claude-pro-minh");
      await screen.findByRole("heading", { name: DETAIL.card.title });
      await waitFor(() => expect(screen.getByRole("button", { name: "Thuê ngay & Mở dự án" })).toBeEnabled());
      return bridge;
    },
    button: () => screen.getByRole("button", { name: "Thuê ngay & Mở dự án" }),
    post: "/api/v1/orders",
    answer: { id: "o-77" },
  },
  "quick match in the workspace's market": {
    open: workspaceMarket,
    button: () => screen.getByRole("button", { name: /Ghép máy rẻ nhất ngay/ }),
    post: "/api/v1/orders/quick",
    answer: { id: "o-5" },
    followUp: BUYER_ORDERS,
  },
  "renting in the workspace's market": {
    open: async () => {
      const bridge = await workspaceMarket();
      fireEvent.click(screen.getByRole("link", { name: "Gói An" }));
      await within(await screen.findByTestId("market-detail")).findByText("80.000đ");
      return bridge;
    },
    button: () => screen.getByRole("button", { name: "Thuê ngay cho dự án này" }),
    post: "/api/v1/orders",
    answer: { id: "o-6" },
    followUp: BUYER_ORDERS,
  },
  "switching machines": {
    open: () => openSwitchPicker([listing("l-binh", "Bình")]),
    button: () => within(screen.getAllByTestId("switch-candidate")[0]).getByRole("button", { name: "Chọn & tiếp tục" }),
    post: "/api/v1/orders",
    answer: { id: "o2" },
    followUp: BUYER_ORDERS,
  },
  "renting quickly to go on with a past conversation": {
    open: async () => {
      const bridge = answerReadySession(openWorkspace())
        .on("history_list", nativeReply("history_list", [{ orderId: "o0", title: "Sửa lỗi đăng nhập", meta: { orderNo: "PK-0" }, updatedAt: "2026-12-14T08:00:00Z" }]))
        .on("history_get", nativeReply("history_get", [{ kind: "prompt", data: { text: "Sửa lỗi đăng nhập" } }]))
        .on("plugin:dialog|message", { result: "Ok" });
      fireEvent.click(await screen.findByRole("button", { name: "Hội thoại của dự án" }));
      fireEvent.click(await screen.findByRole("button", { name: /Sửa lỗi đăng nhập/ }));
      await screen.findByRole("button", { name: "Thuê nhanh & code tiếp" });
      return bridge;
    },
    button: () => screen.getByRole("button", { name: "Thuê nhanh & code tiếp" }),
    post: "/api/v1/orders/quick",
    answer: { id: "o4" },
    followUp: BUYER_ORDERS,
    // A message box of the window.
    failureShown: async (bridge, text) =>
      waitFor(() => expect(bridge.callsOf("plugin:dialog|message").map((c) => c.args.message)).toContain(text)),
  },
  "a top-up": {
    open: openWallet,
    button: () => screen.getByRole("button", { name: "Tạo mã QR nạp Credit" }),
    post: "/api/v1/topups",
    answer: TOPUP,
  },
  "a withdrawal": {
    open: openEarnings,
    button: () => screen.getByRole("button", { name: "Gửi yêu cầu rút tiền" }),
    post: "/api/v1/wallet/withdrawals",
    answer: { id: "wd-2" },
    followUp: "/api/v1/wallet?take=100",
  },
  "cancelling an order": {
    open: async () => {
      const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE).onApi("GET", "/api/v1/orders/o-77", { result: ORDER_DETAIL });
      renderApp("/orders/o-77");
      await screen.findByRole("heading", { name: ORDER_DETAIL.listingTitle });
      return bridge;
    },
    button: () => screen.getByRole("button", { name: "Hủy đơn" }),
    post: "/api/v1/orders/o-77/cancel",
    answer: { status: "Cancelled" },
    followUp: "/api/v1/orders/o-77",
  },
  "cancelling an order in the workspace": {
    open: async () => {
      const bridge = openWorkspace().onApi("GET", BUYER_ORDERS, {
        result: { items: [{ id: "o3", status: "AwaitingSellerConfirm", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-3", sellerName: "An" }] },
      });
      await screen.findByRole("button", { name: "Hủy đơn" });
      return bridge;
    },
    button: () => screen.getByRole("button", { name: "Hủy đơn" }),
    post: "/api/v1/orders/o3/cancel",
    answer: {},
    followUp: BUYER_ORDERS,
  },
  "the seller accepting on the order's page": {
    open: async () => {
      const bridge = fakeApp(USERS.seller, MARKET_FIXTURE).onApi("GET", "/api/v1/orders/o-77", {
        result: { ...ORDER_DETAIL, role: "seller", status: "AwaitingSellerConfirm" },
      });
      renderApp("/orders/o-77");
      await screen.findByRole("heading", { name: ORDER_DETAIL.listingTitle });
      return bridge;
    },
    button: () => screen.getByRole("button", { name: "Chấp nhận" }),
    post: "/api/v1/seller/orders/o-77/accept",
    answer: {},
    followUp: "/api/v1/orders/o-77",
  },
  "the seller accepting on the dashboard": {
    open: async () => {
      const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
      renderApp("/seller");
      await screen.findByRole("button", { name: "Chấp nhận" });
      return bridge;
    },
    button: () => screen.getByRole("button", { name: "Chấp nhận" }),
    post: "/api/v1/seller/orders/o-1/accept",
    answer: {},
    followUp: SELLER_ORDERS,
  },
};

const posts = (bridge: FakeBridge, path: string) => bridge.apiCalls("POST", path);

// Lets every pending promise step run without letting React draw (inside `act`, drawing waits for its end).
async function microtasks() {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

describe("every order, payment and withdrawal is sent once per intent", () => {
  for (const [name, a] of Object.entries(ACTIONS)) {
    it(`${name}: a double click sends once`, async () => {
      const bridge = await a.open();
      bridge.on("plugin:dialog|message", { result: "Ok" });
      const answer = deferred<unknown>();
      bridge.onApi("POST", a.post, () => answer.promise);
      const button = a.button();
      fireEvent.click(button);
      fireEvent.click(button);
      await waitFor(() => expect(posts(bridge, a.post)).toHaveLength(1));
      await act(async () => answer.resolve(a.answer));
      await act(async () => {});
      expect(posts(bridge, a.post)).toHaveLength(1);
    });

    it(`${name}: a click while its answer is put in place sends nothing more`, async () => {
      const bridge = await a.open();
      bridge.on("plugin:dialog|message", { result: "Ok" });
      const answer = deferred<unknown>();
      bridge.onApi("POST", a.post, () => answer.promise);
      const reread = deferred<unknown>();
      if (a.followUp) {
        const before = await bridge.invoke("api_request", { method: "GET", path: a.followUp });
        bridge.onApi("GET", a.followUp, () => reread.promise.then(() => before));
      }
      const button = a.button();
      fireEvent.click(button);
      await waitFor(() => expect(posts(bridge, a.post)).toHaveLength(1));
      // The answer arrives; a click lands before the page has drawn anything of it.
      await act(async () => {
        answer.resolve(a.answer);
        await microtasks();
        fireEvent.click(button);
        await microtasks();
      });
      // The page drew what it had; the follow-up read is still going.
      if (button.isConnected) fireEvent.click(button);
      await act(async () => reread.resolve(null));
      await act(async () => {});
      expect(posts(bridge, a.post)).toHaveLength(1);
    });

    it(`${name}: a retry after a network error carries the same key and body`, async () => {
      const bridge = await a.open();
      bridge.on("plugin:dialog|message", { result: "Ok" });
      bridge.onApi("POST", a.post, { sequence: [{ reject: "NETWORK|Không kết nối được máy chủ Pelko: hết giờ" }, { result: a.answer }] });
      fireEvent.click(a.button());
      const text = "Không kết nối được máy chủ Pelko: hết giờ";
      if (a.failureShown) await a.failureShown(bridge, text);
      else expect(await screen.findByText(text)).toBeInTheDocument();
      await waitFor(() => expect(a.button()).toBeEnabled());
      fireEvent.click(a.button());
      await waitFor(() => expect(posts(bridge, a.post)).toHaveLength(2));
      const [first, retry] = posts(bridge, a.post);
      expect(retry.args.body).toEqual(first.args.body);
      expect(retry.args.idempotencyKey).toBe(first.args.idempotencyKey);
    });
  }
});
