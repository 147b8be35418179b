import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { deferred, fakeApp, renderApp } from "../helpers";
import { BUYER_ORDERS, openWorkspace } from "../hooks/moneyScreens";
import { emitNative, nativeExample, nativeReply } from "../../fixtures/native";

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
      .on("buyer_current", nativeReply("buyer_current", null))
      .on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 }))
      .on("buyer_start", ({ orderId, root }) => nativeExample("reply/buyer_start", { orderId, sessionId: "s1", provider: "codex-cli", endsAt: "", root }))
      .on("buyer_status", nativeReply("buyer_status", { state: "ready", mode: "Ask" }))
      .on("history_get", nativeReply("history_get", []))
      .on("buyer_leave", nativeReply("buyer_leave", null));
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("Chưa có AI cho dự án này")).toBeInTheDocument();
    expect(bridge.callsOf("buyer_start")).toEqual([]);

    // The order is confirmed: the server's word reloads the list and the session starts by itself.
    orders.push({ id: "o9", status: "Confirmed", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-9", sellerName: "Hà" });
    act(() => emitNative(bridge, "server-event/order.updated", { orderId: "o9" }));
    expect(await screen.findByText("AI đã sẵn sàng")).toBeInTheDocument();
    expect(bridge.callsOf("buyer_start")[0].args).toMatchObject({ orderId: "o9", root: ROOT, handoff: null });
    expect(screen.getByText("Đang thuê AI · Hà")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Dự án của tôi" }));
    await waitFor(() => expect(bridge.callsOf("buyer_leave")).toHaveLength(1));
  });

  it("going back while the session is still starting leaves it once its start answers", async () => {
    const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const start = deferred();
    bridge
      .onApi("GET", ORDERS, { result: { items: [{ id: "o9", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-9", sellerName: "Hà" }] } })
      .on("buyer_current", nativeReply("buyer_current", null))
      .on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 }))
      .on("buyer_start", () => start.promise)
      .on("buyer_leave", nativeReply("buyer_leave", null));
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    await waitFor(() => expect(bridge.callsOf("buyer_start")).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Dự án của tôi" }));
    await waitFor(() => expect(window.location.pathname).toBe("/projects"));
    await act(async () => start.resolve(nativeExample("reply/buyer_start", { orderId: "o9", sessionId: "s1", provider: "claude-code", endsAt: "", root: ROOT })));
    await waitFor(() => expect(bridge.callsOf("buyer_leave")).toHaveLength(1));
  });

  // The orders list the workspace polls has no unit price (the marketplace puts it on the order's own record only).
  it("the live meter prices turns with the order's own unit price, read from its record", async () => {
    const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const listed = { id: "o9", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-9", sellerName: "Hà", price: 50000 };
    bridge
      .onApi("GET", ORDERS, { result: { items: [listed] } })
      .onApi("GET", "/api/v1/orders/o9", { result: { ...listed, role: "buyer", unitPrice: 5, refundAmount: 0, sellerNet: 0 } })
      .on("buyer_current", nativeReply("buyer_current", null))
      .on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 }))
      .on("buyer_start", ({ orderId, root }) => nativeExample("reply/buyer_start", { orderId, sessionId: "s1", provider: "claude-code", endsAt: "", root }))
      .on("buyer_status", nativeReply("buyer_status", { state: "ready", mode: "Ask" }))
      .on("history_get", nativeReply("history_get", []));
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("AI đã sẵn sàng")).toBeInTheDocument();
    await waitFor(() => expect(bridge.apiCalls("GET", "/api/v1/orders/o9")).toHaveLength(1));
    // A real turn of the agent: 3,412 new input tokens, 48,730 read from the prompt cache, 1,286 written.
    const turn = { kind: "turn_completed", turn_id: "t1", input_tokens: 3412, cached_input_tokens: 48730, output_tokens: 1286 };
    act(() => emitNative(bridge, "buyer-session/event/turn_completed", turn));
    // 3,412 + 4,873 + 6,430 = 14,715 units at 5 đồng per 1000.
    expect(await screen.findByText(/^73đ · còn 49\.927đ · 1 lượt$/)).toBeInTheDocument();
    act(() => emitNative(bridge, "buyer-session/event/turn_completed", { ...turn, turn_id: "t2" }));
    expect(await screen.findByText(/^147đ · còn 49\.853đ · 2 lượt$/)).toBeInTheDocument();
    expect(bridge.apiCalls("GET", "/api/v1/orders/o9")).toHaveLength(1);
  });
  // Reading a past conversation covers the live chat but does not end it: the chat keeps hearing the session.
  // Ending saves the handoff and waits for the seller's app: seconds in which the pane must show the end is on its
  // way. The fake answers only when the test says, so the working state is seen before any answer.
  it.each([
    ["ends", { result: null }, "đã kết thúc"],
    ["fails", { reject: "NETWORK|Không kết thúc được." }, null],
  ] as const)("after \"Đồng ý\" to end, the pane says it is ending until the end %s", async (_, answer, after) => {
    const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const end = deferred();
    bridge
      .onApi("GET", ORDERS, { result: { items: [{ id: "o9", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-9", sellerName: "Hà" }] } })
      .on("buyer_current", nativeReply("buyer_current", null))
      .on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 }))
      .on("buyer_start", ({ orderId, root }) => nativeExample("reply/buyer_start", { orderId, sessionId: "s1", provider: "claude-code", endsAt: "", root }))
      .on("buyer_status", nativeReply("buyer_status", { state: "ready", mode: "Ask" }))
      .on("history_get", nativeReply("history_get", []))
      .on("buyer_handoff", nativeReply("buyer_handoff", { markdown: "# Bàn giao", package: {} }))
      .on("buyer_leave", nativeReply("buyer_leave", null))
      .on("buyer_end", () => end.promise)
      .on("plugin:dialog|message", { result: "Ok" });
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("AI đã sẵn sàng")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Kết thúc" }));
    expect(await screen.findByText("Đang kết thúc phiên…")).toBeInTheDocument();
    expect(screen.getByText("· đang kết thúc phiên…")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Kết thúc" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Đổi máy" })).toBeNull();
    await waitFor(() => expect(bridge.callsOf("buyer_end")).toHaveLength(1));

    await act(async () => ("reject" in answer ? end.reject(new Error(answer.reject)) : end.resolve(answer.result)));
    await waitFor(() => expect(screen.queryByText("Đang kết thúc phiên…")).toBeNull());
    if (after) expect(await screen.findByText(`· ${after}`)).toBeInTheDocument();
    else expect(screen.getByRole("button", { name: "Kết thúc" })).toBeInTheDocument();
  });

  it("a past conversation opened over the live chat keeps its typed text and shows a command waiting for approval", async () => {
    const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const listed = { id: "o9", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-9", sellerName: "Hà" };
    bridge
      .onApi("GET", ORDERS, { result: { items: [listed] } })
      .on("buyer_current", nativeReply("buyer_current", null))
      .on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 }))
      .on("buyer_start", ({ orderId, root }) => nativeExample("reply/buyer_start", { orderId, sessionId: "s1", provider: "claude-code", endsAt: "", root }))
      .on("buyer_status", nativeReply("buyer_status", { state: "ready", mode: "Ask" }))
      .on("history_list", nativeReply("history_list", [{ orderId: "o0", title: "Sửa lỗi đăng nhập", meta: { orderNo: "PK-0" }, updatedAt: "2026-12-14T08:00:00Z" }]))
      .on("history_get", nativeReply("history_get", []));
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("AI đã sẵn sàng")).toBeInTheDocument();
    fireEvent.change(screen.getByRole("textbox", { name: "Yêu cầu cho AI" }), { target: { value: "viết test cho login" } });

    fireEvent.click(screen.getByRole("button", { name: "Hội thoại của dự án" }));
    fireEvent.click(await screen.findByRole("button", { name: /Sửa lỗi đăng nhập/ }));
    expect(await screen.findByText("← Quay lại AI đang chạy")).toBeInTheDocument();

    act(() => emitNative(bridge, "buyer-session/approval", { callId: "c1", command: "npm test", cwd: "." }));
    expect(await screen.findByRole("alertdialog", { name: "AI muốn chạy lệnh trên máy bạn" })).toBeInTheDocument();

    fireEvent.click(screen.getByText("← Quay lại AI đang chạy"));
    await waitFor(() => expect(screen.queryByText("← Quay lại AI đang chạy")).toBeNull());
    expect(screen.getByRole("textbox", { name: "Yêu cầu cho AI" })).toHaveValue("viết test cho login");
    expect(screen.getByRole("alertdialog", { name: "AI muốn chạy lệnh trên máy bạn" })).toBeInTheDocument();
  });
  // Whether an order is active is not known before the list is read: saying "no AI" then, or offering to rent,
  // could make a second order beside a running one.
  it("until the orders list is read it says nothing of an order and offers no rental; a failed read is shown", async () => {
    const bridge = openWorkspace();
    const reads: ReturnType<typeof deferred>[] = [];
    bridge.onApi("GET", BUYER_ORDERS, () => {
      const read = deferred();
      reads.push(read);
      return read.promise;
    });
    fireEvent.click(await screen.findByRole("button", { name: "Chợ AI – chọn người cho thuê" }));
    await screen.findAllByTestId("market-card");
    await waitFor(() => expect(reads).toHaveLength(1));
    const quick = () => screen.getByRole("button", { name: /Ghép máy rẻ nhất ngay/ });
    expect(screen.queryByText("Chưa có AI cho dự án này")).toBeNull();
    expect(screen.queryByText("Chưa có AI")).toBeNull();
    expect(quick()).toBeDisabled();

    await act(async () => reads[0].reject("NETWORK|Không kết nối được máy chủ."));
    expect(await screen.findByText("Không kết nối được máy chủ.")).toBeInTheDocument();
    expect(screen.queryByText("Chưa có AI cho dự án này")).toBeNull();
    expect(quick()).toBeDisabled();

    // The server's word reads the list again: no order, so renting is offered.
    act(() => emitNative(bridge, "server-event/order.updated", { orderId: "o1" }));
    await waitFor(() => expect(reads).toHaveLength(2));
    await act(async () => reads[1].resolve({ items: [] }));
    expect(await screen.findByText("Chưa có AI cho dự án này")).toBeInTheDocument();
    expect(screen.getByText("Chưa có AI")).toBeInTheDocument();
    expect(screen.queryByText("Không kết nối được máy chủ.")).toBeNull();
    expect(quick()).toBeEnabled();
  });
});
