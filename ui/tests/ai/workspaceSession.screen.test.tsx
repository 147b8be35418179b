import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { fakeApp, renderApp } from "../helpers";

const ROOT = "/home/lan/app";
const ORDERS = "/api/v1/orders?role=buyer&pageSize=30";

// The workspace around the AI pane: the orders it polls drive the start, the header and leaving.
describe("the rented session in the workspace", () => {
  it("shows the idle pane, starts once an order can be entered, and leaves when the buyer goes back", async () => {
    const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const orders: unknown[] = [];
    bridge
      .onApi("GET", ORDERS, () => ({ items: orders }))
      .on("buyer_current", { result: null })
      .on("default_policy", { result: { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 } })
      .on("buyer_start", ({ orderId, root }) => ({ orderId, sessionId: "s1", provider: "codex-cli", endsAt: "", root }))
      .on("buyer_status", { result: { state: "ready", mode: "Ask" } })
      .on("history_get", { result: [] })
      .on("buyer_leave", { result: null });
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("Chưa có AI cho dự án này")).toBeInTheDocument();
    expect(bridge.callsOf("buyer_start")).toEqual([]);

    // The order is confirmed: the server's word reloads the list and the session starts by itself.
    orders.push({ id: "o9", status: "Confirmed", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-9", sellerName: "Hà" });
    act(() => bridge.emit("server-event", { type: "order.updated", payload: { orderId: "o9" } }));
    expect(await screen.findByText("AI đã sẵn sàng")).toBeInTheDocument();
    expect(bridge.callsOf("buyer_start")[0].args).toMatchObject({ orderId: "o9", root: ROOT, handoff: null });
    expect(screen.getByText("Đang thuê AI · Hà")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Dự án của tôi" }));
    await waitFor(() => expect(bridge.callsOf("buyer_leave")).toHaveLength(1));
  });
});
