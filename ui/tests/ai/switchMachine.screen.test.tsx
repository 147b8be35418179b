import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { RESUME_PROMPT } from "../../src/ai/lifecycle";
import { PICKER_LISTINGS, PICKER_WALLET } from "../../src/ai/SwitchMachinePicker";
import { findProject } from "../../src/projects/store";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { deferred, fakeApp, renderApp } from "../helpers";
import { answerReadySession } from "../hooks/moneyScreens";
import { emitNative } from "../../fixtures/native";

const ROOT = "/home/lan/app";
const ORDERS = "/api/v1/orders?role=buyer&pageSize=30";

const seller = (displayName: string) => ({ displayName, rating: 4.8, ratingCount: 3, totalUsageCount: 5, totalAiTurns: 40 });
const LISTINGS = {
  items: [
    { id: "l-an", slug: "an", title: "Máy của An", providerCode: "claude-code", providerName: "Claude Code", pricePer1000Cu: 10, instantAvailable: true, availableSlots: 1, maxSlots: 2, seller: seller("An") },
    { id: "l-binh", slug: "binh", title: "Máy của Bình", providerCode: "claude-code", providerName: "Claude Code", pricePer1000Cu: 30, instantAvailable: true, availableSlots: 2, maxSlots: 3, seller: seller("Bình") },
  ],
};

// Quota runs out on An's machine: the picker offers Bình's first, the switch ends the old order, creates one new
// order linked to it, and the new session's first turn is the resume prompt, sent once.
describe("switching machines", () => {
  it("quota failure → picker → another seller → the chain → resume sent once", async () => {
    const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const orders: Record<string, unknown>[] = [
      { id: "o1", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-1", sellerName: "An" },
    ];
    const created = deferred<unknown>();
    answerReadySession(bridge)
      .onApi("GET", ORDERS, () => ({ items: orders }))
      .onApi("GET", PICKER_LISTINGS, { result: LISTINGS })
      .onApi("GET", PICKER_WALLET, { result: { balances: { credit: 4999 } } })
      .onApi("POST", "/api/v1/orders", () => created.promise);
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("AI đã sẵn sàng")).toBeInTheDocument();

    act(() => emitNative(bridge, "buyer-session/event/turn_failed", { error_kind: "quota_exhausted" }));
    const picker = await screen.findByRole("dialog", { name: "An vừa hết quota token" });
    expect(within(picker).getByText(/Lượt vừa bị ngắt 0đ/)).toBeInTheDocument();
    expect(await within(picker).findByText("Hoặc chọn trực tiếp gói đang online (2)")).toBeInTheDocument();
    expect(await within(picker).findByText(/cần tối thiểu 5.000đ để mở phiên mới/)).toBeInTheDocument();
    const rows = within(picker).getAllByTestId("switch-candidate");
    expect(rows.map((row) => within(row).getByText(/^Máy của/).textContent)).toEqual(["Máy của Bình", "Máy của An"]);
    expect(within(rows[1]).getByText("Vừa dùng")).toBeInTheDocument();

    // Two quick clicks make one order.
    const choose = within(rows[0]).getByRole("button", { name: "Chọn & tiếp tục" });
    await userEvent.click(choose);
    await userEvent.click(choose);
    await waitFor(() => expect(bridge.apiCalls("POST", "/api/v1/orders")).toHaveLength(1));
    expect(bridge.apiCalls("POST", "/api/v1/orders")[0].args.body).toEqual({ listingId: "l-binh" });
    expect(bridge.callsOf("buyer_end").map((c) => c.args)).toEqual([{ orderId: "o1" }]);
    expect(await screen.findByText("Đang chuyển máy…")).toBeInTheDocument();

    orders[0] = { ...orders[0], status: "Completed" };
    orders.push({ id: "o2", status: "Confirmed", createdAt: "2026-12-14T10:00:00Z", orderNo: "PK-2", sellerName: "Bình" });
    created.resolve({ id: "o2" });
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    await waitFor(() => expect(bridge.callsOf("buyer_start")).toHaveLength(2));
    expect(bridge.callsOf("buyer_start")[1].args).toMatchObject({ orderId: "o2", handoff: "# Bàn giao" });
    expect(findProject(ROOT)?.chains).toMatchObject({ o2: "o1" });

    await waitFor(() => expect(bridge.callsOf("buyer_send")).toHaveLength(1));
    expect(bridge.callsOf("buyer_send")[0].args).toEqual({ text: RESUME_PROMPT, images: [], context: null });
    // More refreshes of the orders list send nothing more.
    act(() => emitNative(bridge, "server-event/order.updated", { orderId: "o2" }));
    await waitFor(() => expect(bridge.apiCalls("GET", ORDERS).length).toBeGreaterThan(3));
    expect(bridge.callsOf("buyer_send")).toHaveLength(1);
  });

  it("claims no balance and no count of machines before they are read", async () => {
    const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const wallet = deferred<unknown>();
    const listings = deferred<unknown>();
    answerReadySession(bridge)
      .onApi("GET", ORDERS, () => ({ items: [{ id: "o1", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-1", sellerName: "An" }] }))
      .onApi("GET", PICKER_LISTINGS, () => listings.promise)
      .onApi("GET", PICKER_WALLET, () => wallet.promise);
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("AI đã sẵn sàng")).toBeInTheDocument();
    act(() => emitNative(bridge, "buyer-session/event/turn_failed", { error_kind: "quota_exhausted" }));
    const picker = await screen.findByRole("dialog", { name: "An vừa hết quota token" });
    await waitFor(() => expect(bridge.apiCalls("GET", PICKER_WALLET)).toHaveLength(1));
    expect(within(picker).getByText(/Credit hiện có: đang đọc…/)).toBeInTheDocument();
    expect(within(picker).getByText("Hoặc chọn trực tiếp gói đang online")).toBeInTheDocument();
    expect(within(picker).queryByText(/Số dư ví Credit hiện tại/)).not.toBeInTheDocument();

    await act(async () => wallet.resolve({ balances: { credit: 0 } }));
    expect(await within(picker).findByText(/Số dư ví Credit hiện tại là 0/)).toBeInTheDocument();
    await act(async () => listings.resolve({ items: [] }));
    expect(await within(picker).findByText("Hoặc chọn trực tiếp gói đang online (0)")).toBeInTheDocument();
  });
});
