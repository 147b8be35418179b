import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { MARKET_FIXTURE, ORDER, USERS } from "../../fixtures";
import { fakeApp, renderApp } from "../helpers";
import { emitNative } from "../../fixtures/native";

const rows = (n: number, extra: Record<string, unknown> = {}) =>
  Array.from({ length: n }, (_, i) => ({ ...ORDER, id: `o-${i}`, orderNo: `PK-${i}`, ...extra }));

describe("orders", () => {
  it("the buyer's table: seller, tokens, status with a review mark, charged over the cap", async () => {
    fakeApp(USERS.buyer, MARKET_FIXTURE).onApi("GET", "/api/v1/orders?role=buyer&pageSize=30", {
      result: [
        { ...ORDER, status: "Completed", canReview: true, duePrice: 4200 },
        { ...ORDER, id: "o-78", orderNo: "PK-000078", status: "Cancelled", duePrice: 0 },
        null,
        { orderNo: "không id" },
      ],
    });
    renderApp("/orders");
    const table = await screen.findByRole("table");
    await within(table).findByText("PK-000077");
    expect(within(table).getByText("Gói · người cho thuê")).toBeInTheDocument();
    expect(within(table).getAllByText("Trần Văn Minh")).toHaveLength(2);
    expect(within(table).getAllByText("950k token")).toHaveLength(2);
    expect(within(table).getByText("Chờ đánh giá")).toBeInTheDocument();
    // The cap beside what was charged, the cancelled order's 0 included.
    expect(within(table).getAllByText("trần 25.000đ")).toHaveLength(2);
    expect(within(table).getAllByRole("row")).toHaveLength(3);
    expect(screen.queryByRole("button", { name: "Xem thêm" })).not.toBeInTheDocument();
  });

  it("the seller's table names the buyer and never marks reviews", async () => {
    fakeApp(USERS.seller).onApi("GET", "/api/v1/orders?role=seller&pageSize=30", {
      result: [{ ...ORDER, canReview: true }],
    });
    renderApp("/seller/orders");
    expect(await screen.findByRole("heading", { name: "Phiên của khách" })).toBeInTheDocument();
    expect(await screen.findByText("Nguyễn Thị Lan")).toBeInTheDocument();
    expect(screen.getByText("Gói · người thuê")).toBeInTheDocument();
    expect(screen.queryByText("Chờ đánh giá")).not.toBeInTheDocument();
  });

  it("the seller's running sessions: figures as the marketplace gives them, the cap never as the amount paid", async () => {
    // As the marketplace sends a running order: no usage and no charge until it settles; then one it counted.
    const running = { ...ORDER, status: "InProgress", totalInputTokens: 0, totalCachedTokens: 0, totalOutputTokens: 0 };
    fakeApp(USERS.seller).onApi("GET", "/api/v1/orders?role=seller&pageSize=30", {
      result: [running, { ...ORDER, id: "o-79", orderNo: "PK-000079", status: "InProgress", duePrice: 4200 }],
    });
    renderApp("/seller/orders");
    const table = await screen.findByRole("table");
    await within(table).findByText("PK-000079");
    const [first, second] = within(table).getAllByRole("row").slice(1);
    expect(within(first).getByText("Chưa có số liệu")).toBeInTheDocument();
    expect(within(first).queryByText(/^0\s*token$/)).not.toBeInTheDocument();
    const paid = (row: HTMLElement) => within(row).getAllByRole("cell").at(-1)!.textContent;
    expect(paid(first)).toBe("Chưa quyết toántrần 25.000đ");
    expect(within(second).getByText("950k token")).toBeInTheDocument();
    expect(paid(second)).toBe("4.200đtrần 25.000đ");
  });

  it("a full page offers more, up to 200; a row opens its order", async () => {
    const user = userEvent.setup();
    const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE)
      .onApi("GET", "/api/v1/orders?role=buyer&pageSize=30", { result: rows(30) })
      .onApi("GET", "/api/v1/orders?role=buyer&pageSize=60", { result: rows(45) });
    renderApp("/orders");
    await user.click(await screen.findByRole("button", { name: "Xem thêm" }));
    await screen.findByText("PK-44");
    expect(screen.queryByRole("button", { name: "Xem thêm" })).not.toBeInTheDocument();
    expect(bridge.apiCalls("GET", "/api/v1/orders?role=buyer&pageSize=60")).toHaveLength(1);
    await user.click(screen.getByText("PK-3"));
    await waitFor(() => expect(window.location.pathname).toBe("/orders/o-3"));
  });

  it("reloads on order.updated and rental.offer, not on other events", async () => {
    const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE);
    renderApp("/orders");
    await screen.findByText("PK-000077");
    await waitFor(() => expect(bridge.listenerCount("server-event")).toBeGreaterThan(0));
    const loads = () => bridge.apiCalls("GET", "/api/v1/orders?role=buyer&pageSize=30").length;
    const before = loads();
    await act(async () => emitNative(bridge, "server-event/wallet.updated", {}));
    expect(loads()).toBe(before);
    await act(async () => emitNative(bridge, "server-event/order.updated", { orderId: "o-1" }));
    await act(async () => emitNative(bridge, "server-event/rental.offer", {}));
    expect(loads()).toBe(before + 2);
  });

  it("empty: the empty state", async () => {
    fakeApp(USERS.buyer).onApi("GET", "/api/v1/orders?role=buyer&pageSize=30", { result: {} });
    renderApp("/orders");
    expect(await screen.findByText("Chưa có phiên nào")).toBeInTheDocument();
  });
});
