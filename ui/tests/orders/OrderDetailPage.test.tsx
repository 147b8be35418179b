import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MARKET_FIXTURE, ORDER_DETAIL, USERS } from "../../fixtures";
import { CANCEL_QUESTION, DECLINE_QUESTION } from "../../src/orders/OrderDetailPage";
import { deferred, fakeApp, renderApp } from "../helpers";
import { emitNative } from "../../fixtures/native";

const DETAIL_PATH = "/api/v1/orders/o-77";

async function openOrder(user = USERS.buyer, detail: Record<string, unknown> = {}) {
  const bridge = fakeApp(user, MARKET_FIXTURE).onApi("GET", DETAIL_PATH, { result: { ...ORDER_DETAIL, ...detail } });
  renderApp("/orders/o-77");
  await screen.findByRole("heading", { name: ORDER_DETAIL.listingTitle });
  await waitFor(() => expect(bridge.listenerCount("server-event")).toBeGreaterThan(0));
  return bridge;
}

afterEach(() => vi.useRealTimers());

describe("order detail", () => {
  it("the buyer's view: open the workspace, the figures, a refund", async () => {
    await openOrder(USERS.buyer, { refundAmount: 20800, duePrice: 4200 });
    expect(screen.getByRole("link", { name: "Mở dự án & làm việc" })).toHaveAttribute("href", "/workspace/o-77");
    expect(screen.getByRole("link", { name: "← Đơn thuê" })).toHaveAttribute("href", "/orders");
    expect(screen.getByText("5.000đ / 1tr token quy đổi")).toBeInTheDocument();
    expect(screen.getAllByText("950.000 token")).toHaveLength(2);
    expect(screen.getByText("+20.800đ")).toBeInTheDocument();
    expect(screen.getByText("Ngân sách chưa dùng (20.800đ) đã được tự động hoàn về ví Credit của người thuê.")).toBeInTheDocument();
  });

  it.each<[string, string | boolean, number]>([
    ["Cancel sends nothing", "Cancel", 0],
    ["a box that cannot be shown sends nothing", false, 0],
    ["OK cancels once", "Ok", 1],
  ])("cancelling: %s", async (_name, answer, posts) => {
    const user = userEvent.setup();
    const bridge = await openOrder();
    const box = deferred<unknown>();
    bridge.on("plugin:dialog|message", () => box.promise);
    bridge.onApi("POST", "/api/v1/orders/o-77/cancel", { result: { status: "Cancelled" } });
    const loads = bridge.apiCalls("GET", DETAIL_PATH).length;
    await user.dblClick(screen.getByRole("button", { name: "Hủy đơn" }));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|message")).toHaveLength(1));
    await act(async () => (answer === false ? box.reject("no display") : box.resolve(answer)));
    expect(bridge.callsOf("plugin:dialog|message")[0].args).toEqual({ message: CANCEL_QUESTION, buttons: "OkCancel" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Hủy đơn" })).toBeEnabled());
    expect(bridge.apiCalls("POST", "/api/v1/orders/o-77/cancel").map((c) => c.args.body)).toEqual(
      Array(posts).fill({ reason: "Hủy từ ứng dụng" }),
    );
    if (posts) await waitFor(() => expect(bridge.apiCalls("GET", DETAIL_PATH).length).toBe(loads + 1));
  });

  it("the seller accepts at once and declines only after the question", async () => {
    const user = userEvent.setup();
    const bridge = await openOrder(USERS.seller, { role: "seller", status: "AwaitingSellerConfirm", sellerNet: 3570 });
    expect(screen.getByText("Nguyễn Thị Lan muốn thuê với ngân sách tối đa 25.000đ")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "← Đơn thuê" })).toHaveAttribute("href", "/seller/orders");
    expect(screen.queryByRole("link", { name: "Mở dự án & làm việc" })).not.toBeInTheDocument();
    bridge.on("plugin:dialog|message", { sequence: [{ result: "Cancel" }, { result: "Ok" }] });
    bridge.onApi("POST", "/api/v1/seller/orders/o-77/decline", { reject: "CONFLICT|Đơn đã được xử lý." });
    bridge.onApi("POST", "/api/v1/seller/orders/o-77/accept", { result: {} });
    await user.click(screen.getByRole("button", { name: "Từ chối" }));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|message")).toHaveLength(1));
    expect(bridge.callsOf("plugin:dialog|message")[0].args.message).toBe(DECLINE_QUESTION);
    expect(bridge.apiCalls("POST", "/api/v1/seller/orders/o-77/decline")).toHaveLength(0);
    await user.click(screen.getByRole("button", { name: "Từ chối" }));
    expect(await screen.findByText("Đơn đã được xử lý.")).toBeInTheDocument();
    expect(bridge.apiCalls("POST", "/api/v1/seller/orders/o-77/decline").map((c) => c.args.body)).toEqual([
      { reason: "Không thể nhận đơn" },
    ]);
    await user.click(screen.getByRole("button", { name: "Chấp nhận" }));
    await waitFor(() => expect(bridge.apiCalls("POST", "/api/v1/seller/orders/o-77/accept")).toHaveLength(1));
    expect(bridge.callsOf("plugin:dialog|message")).toHaveLength(2);
    await waitFor(() => expect(screen.queryByText("Đơn đã được xử lý.")).not.toBeInTheDocument());
  });

  it("reloads on its own events and its 10-second poll, not on another order's usage", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = await openOrder();
    const loads = () => bridge.apiCalls("GET", DETAIL_PATH).length;
    const before = loads();
    await act(async () => emitNative(bridge, "server-event/session.usage", { orderId: "o-1" }));
    expect(loads()).toBe(before);
    await act(async () => emitNative(bridge, "server-event/session.usage", { orderId: "o-77" }));
    await act(async () => emitNative(bridge, "server-event/order.updated", { orderId: "o-77" }));
    expect(loads()).toBe(before + 2);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(loads()).toBe(before + 3);
  });

  it("the buyer reviews a finished order; the form sends once and reloads", async () => {
    const user = userEvent.setup();
    const bridge = await openOrder(USERS.buyer, { status: "Completed", canReview: true });
    const sent = deferred<unknown>();
    bridge.onApi("POST", "/api/v1/orders/o-77/review", () => sent.promise);
    expect(screen.queryByRole("button", { name: "Hủy đơn" })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "4 sao" }));
    expect(screen.getByText("4/5 sao")).toBeInTheDocument();
    expect(screen.getByText("Hài lòng")).toBeInTheDocument();
    await user.type(screen.getByRole("textbox"), "  Nhanh và ổn.  ");
    const loads = bridge.apiCalls("GET", DETAIL_PATH).length;
    await user.dblClick(screen.getByRole("button", { name: "Gửi đánh giá" }));
    await act(async () => sent.resolve({}));
    await waitFor(() => expect(bridge.apiCalls("GET", DETAIL_PATH).length).toBe(loads + 1));
    expect(bridge.apiCalls("POST", "/api/v1/orders/o-77/review").map((c) => c.args.body)).toEqual([
      { rating: 4, comment: "Nhanh và ổn." },
    ]);
  });

  it("a missing order shows its error", async () => {
    fakeApp(USERS.buyer).onApi("GET", DETAIL_PATH, { reject: "NOT_FOUND|Không tìm thấy đơn." });
    renderApp("/orders/o-77");
    expect(await screen.findByText("Không tìm thấy đơn.")).toBeInTheDocument();
  });
});
