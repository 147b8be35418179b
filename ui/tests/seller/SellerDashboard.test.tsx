import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { emitNative, nativeReply } from "../../fixtures/native";
import { SELLER_FIXTURE, SELLER_STATE } from "../../fixtures/seller";
import { deferred, fakeApp, renderApp } from "../helpers";

async function openDashboard(extra?: (b: ReturnType<typeof fakeApp>) => void) {
  const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
  extra?.(bridge);
  // The earnings paths carry the time of each request.
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = async (name, args) => {
    const path = String(args.path ?? "");
    if (name === "api_request" && path.startsWith("/api/v1/seller/earnings?from=")) {
      bridge.calls.push({ name, args });
      return { net: 45000, orders: 1, totalTokens: 1_250_000 };
    }
    return invoke(name, args);
  };
  renderApp("/seller");
  await screen.findByText("Đang phục vụ khách tự động");
  return bridge;
}

const switchOf = (name: string) => screen.getByRole("switch", { name });

describe("seller dashboard", () => {
  afterEach(() => vi.useRealTimers());

  it("syncs, then shows the machine, its agents, earnings and orders", async () => {
    const bridge = await openDashboard();
    expect(bridge.calls.findIndex((c) => c.name === "seller_sync")).toBeLessThan(
      bridge.calls.findIndex((c) => c.name === "seller_state"),
    );
    expect(screen.getByText("claude-code v2.0.14 · Đang bận")).toBeInTheDocument();
    // An installation the machine has not reported on yet: its name and version alone.
    expect(screen.getByText("codex-cli v0.9.1")).toBeInTheDocument();
    expect(switchOf("Chống Sleep")).toHaveAttribute("aria-checked", "true");
    expect(switchOf("Nhận khách")).toHaveAttribute("aria-checked", "true");
    expect(screen.getByTitle("Giữ máy không tự Sleep khi bạn vứt máy đó (màn hình vẫn tắt được bình thường)")).toBeInTheDocument();
    expect(await screen.findByText("Chờ mở: 45.000đ")).toBeInTheDocument();
    expect(screen.getByText("1 / 3")).toBeInTheDocument();
    expect(await screen.findByText("PK-2001 · tối đa 50.000đ")).toBeInTheDocument();
    expect(screen.getByText("Đang chạy")).toBeInTheDocument();
    expect(screen.getByText("Sẵn sàng")).toBeInTheDocument();
    const froms = bridge.apiCalls().map((c) => String(c.args.path)).filter((p) => p.includes("earnings?from="));
    expect(froms).toHaveLength(2);
    const since = froms.map((p) => Date.parse(decodeURIComponent(p.split("from=")[1])));
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    expect(since).toContain(midnight.getTime());
    expect(since.some((t) => Math.abs(Date.now() - 7 * 86_400_000 - t) < 60_000)).toBe(true);
  });

  it("a machine without agents offers the quick setup", async () => {
    const bridge = fakeApp(USERS.seller, SELLER_FIXTURE).on("seller_state", nativeReply("seller_state", { ...SELLER_STATE, installs: [] }));
    bridge.on("seller_sync", { reject: "ERROR|offline" });
    renderApp("/seller");
    expect(await screen.findByText("Máy này chưa được thiết lập")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: /Thiết lập nhanh trong 1 phút/ })).toHaveAttribute("href", "/seller/setup");
  });

  it("says it is reading until the machine's state is read: never 'paused' with both switches off meanwhile", async () => {
    const state = deferred<unknown>();
    fakeApp(USERS.seller, SELLER_FIXTURE).on("seller_state", () => state.promise);
    renderApp("/seller");
    expect(await screen.findByText("Đang đọc trạng thái máy…")).toBeInTheDocument();
    expect(screen.queryByText("Tạm ngừng nhận khách")).toBeNull();
    expect(switchOf("Nhận khách")).toBeDisabled();
    expect(switchOf("Chống Sleep")).toBeDisabled();
    await act(async () => state.resolve(SELLER_STATE));
    expect(await screen.findByText("Đang phục vụ khách tự động")).toBeInTheDocument();
    expect(screen.queryByText("Đang đọc trạng thái máy…")).toBeNull();
    expect(switchOf("Nhận khách")).toHaveAttribute("aria-checked", "true");
  });

  it("a first read that fails says so instead of a state", async () => {
    fakeApp(USERS.seller, SELLER_FIXTURE).on("seller_state", { reject: "ERROR|máy bận" });
    renderApp("/seller");
    expect(await screen.findByText("Chưa đọc được trạng thái máy này")).toBeInTheDocument();
    expect(screen.getByText(/^máy bận · Pelko sẽ tự thử lại/)).toBeInTheDocument();
    expect(screen.queryByText("Tạm ngừng nhận khách")).toBeNull();
  });

  it.each([
    ["paused with sessions running", { paused: true }, false],
    ["rental off on the server", { machineRentalEnabled: false }, true],
  ])("%s reads as paused", async (_name, patch, warning) => {
    fakeApp(USERS.seller, SELLER_FIXTURE).on("seller_state", nativeReply("seller_state", { ...SELLER_STATE, ...patch }));
    renderApp("/seller");
    await screen.findByText("claude-code v2.0.14 · Đang bận");
    expect(screen.getByText("Tạm ngừng nhận khách")).toBeInTheDocument();
    expect(screen.queryByText("Máy đang tắt cho thuê trên hệ thống.") !== null).toBe(warning);
  });

  it("pause and keep-awake call their commands; a 5 s read started before the change never flips it back", async () => {
    const bridge = await openDashboard();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    // A read that the timer starts now and that answers only after the switch changed.
    let answerOld: (v: unknown) => void = () => {};
    bridge.on("seller_state", () => new Promise((resolve) => (answerOld = resolve)));
    act(() => vi.advanceTimersByTime(5000));
    bridge.on("seller_state", nativeReply("seller_state", { ...SELLER_STATE, paused: true }));
    fireEvent.click(switchOf("Nhận khách"));
    expect(switchOf("Nhận khách")).toHaveAttribute("aria-checked", "false");
    await screen.findByText("Tạm ngừng nhận khách");
    expect(bridge.callsOf("seller_set_paused").at(-1)?.args).toEqual({ paused: true });
    await act(async () => answerOld(SELLER_STATE));
    expect(switchOf("Nhận khách")).toHaveAttribute("aria-checked", "false");

    bridge.on("seller_state", nativeReply("seller_state", { ...SELLER_STATE, paused: true, keepAwake: false }));
    fireEvent.click(switchOf("Chống Sleep"));
    expect(bridge.callsOf("seller_set_keep_awake").at(-1)?.args).toEqual({ keepAwake: false });
    await act(async () => {});
    expect(switchOf("Chống Sleep")).toHaveAttribute("aria-checked", "false");
  });

  it("a failing switch goes back to what the machine says", async () => {
    const bridge = await openDashboard();
    bridge.on("seller_set_keep_awake", { reject: "ERROR|không đổi được" });
    fireEvent.click(switchOf("Chống Sleep"));
    expect(await screen.findByText("không đổi được")).toBeInTheDocument();
    expect(switchOf("Chống Sleep")).toHaveAttribute("aria-checked", "true");
  });

  it("seller-session events as the app emits them: states in the footer until the end, the failure's text", async () => {
    const bridge = await openDashboard();
    const reads = bridge.callsOf("seller_state").length;
    act(() => emitNative(bridge, "seller-session/started", { sessionId: "s-1" }));
    act(() => emitNative(bridge, "seller-session/status/cli-started", { sessionId: "s-1" }));
    act(() => emitNative(bridge, "seller-session/status/connected", { sessionId: "s-2" }));
    expect(await screen.findByText("Trạng thái phiên: CLI đã khởi chạy · đã kết nối với người thuê")).toBeInTheDocument();
    act(() => emitNative(bridge, "seller-session/turn", { sessionId: "s-2" }));
    act(() => emitNative(bridge, "seller-session/status/buyer-disconnected", { sessionId: "s-2" }));
    act(() => emitNative(bridge, "seller-session/status/quota-exhausted", { sessionId: "s-1" }));
    expect(await screen.findByText("Trạng thái phiên: CLI hết quota · người thuê mất kết nối")).toBeInTheDocument();
    act(() => emitNative(bridge, "seller-session/ended", { sessionId: "s-1" }));
    expect(await screen.findByText("Trạng thái phiên: người thuê mất kết nối")).toBeInTheDocument();
    act(() => emitNative(bridge, "seller-session/error", { message: "Không khởi chạy được CLI" }));
    expect(await screen.findByText("Không khởi chạy được CLI")).toBeInTheDocument();
    expect(bridge.callsOf("seller_state").length).toBe(reads + 8);
  });

  it("a seller-session failure without a text reads as a rental failure", async () => {
    const bridge = await openDashboard();
    act(() => bridge.emit("seller-session", { kind: "error", payload: {} }));
    expect(await screen.findByText("Lỗi phiên cho thuê")).toBeInTheDocument();
  });

  it("accepting an order posts once and reloads the orders; a failure shows its message", async () => {
    const bridge = await openDashboard();
    bridge.onApi("POST", "/api/v1/seller/orders/o-1/accept", { result: {} });
    const button = await screen.findByRole("button", { name: "Chấp nhận" });
    const loads = bridge.apiCalls("GET", "/api/v1/orders?role=seller&status=active").length;
    fireEvent.click(button);
    fireEvent.click(button);
    await act(async () => {});
    expect(bridge.apiCalls("POST", "/api/v1/seller/orders/o-1/accept")).toHaveLength(1);
    expect(bridge.apiCalls("GET", "/api/v1/orders?role=seller&status=active").length).toBe(loads + 1);
    bridge.onApi("POST", "/api/v1/seller/orders/o-1/accept", { reject: "CONFLICT|Đơn đã hết hạn." });
    fireEvent.click(screen.getByRole("button", { name: "Chấp nhận" }));
    expect(await screen.findByText("Đơn đã hết hạn.")).toBeInTheDocument();
  });
});
