import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { RESUME_PROMPT } from "../../src/ai/lifecycle";
import type { SessionOrder } from "../../src/ai/types";
import { endReasonOf, sessionOf, startErrorOf } from "../../src/ai/sessionState";
import { useWorkspaceSession, type OrdersFeed, type WorkspaceSession } from "../../src/ai/useWorkspaceSession";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { findProject } from "../../src/projects/store";
import { nativeExample, nativeReply } from "../../fixtures/native";

const ROOT = "/home/an/App";
const POLICY = { approvalMode: "Ask", denyGlobs: [".env"], maxReadBytes: 262144 };
const info = (orderId: string, root = ROOT) =>
  nativeExample("reply/buyer_start", { orderId, sessionId: `s-${orderId}`, provider: "claude", endsAt: "", root });
const order = (id: string, status: string, more: Partial<SessionOrder> = {}) => ({
  id,
  status,
  createdAt: "2026-12-14T09:00:00Z",
  orderNo: `#${id}`,
  sellerName: "Bình",
  ...more,
});

function project(more: Record<string, unknown> = {}) {
  localStorage.setItem(
    "pelko-projects",
    JSON.stringify([{ root: ROOT, name: "App", lastOpened: "2026-12-14T08:00:00Z", orderIds: [], ...more }]),
  );
}

function bridge() {
  const b = new FakeBridge()
    .on("buyer_current", nativeReply("buyer_current", null))
    .on("default_policy", nativeReply("default_policy", POLICY))
    .on("buyer_start", (args) => info(String(args.orderId)))
    .on("buyer_handoff", nativeReply("buyer_handoff", { markdown: "# Bàn giao", package: {} }))
    .on("buyer_leave", nativeReply("buyer_leave", null))
    .on("buyer_end", nativeReply("buyer_end", null))
    .on("plugin:dialog|message", { result: "Ok" });
  setBridge(b);
  return b;
}

// The hook with what its state shows beside it, read through the state's selectors.
function withShown(session: WorkspaceSession) {
  const { phase, past, switchRequest, reviewTarget, notice } = session.state;
  return {
    ...session,
    live: sessionOf(phase)?.info ?? null,
    prefill: sessionOf(phase)?.prefill ?? null,
    startError: startErrorOf(phase),
    endReason: endReasonOf(phase),
    past: past?.conversation ?? null,
    switchRequest,
    reviewTarget,
    notice,
  };
}

// The hook over an orders list the test changes, as the workspace's polling would.
function mount(initial: unknown[]) {
  let data: unknown = { items: initial };
  let reloads = 0;
  const view = renderHook(
    ({ feed }: { feed: OrdersFeed }) => withShown(useWorkspaceSession(ROOT, feed)),
    { initialProps: { feed: { data, reload: async () => void reloads++ } } },
  );
  return {
    view,
    reloads: () => reloads,
    setOrders(next: unknown[]) {
      data = { items: next };
      view.rerender({ feed: { data, reload: async () => void reloads++ } });
    },
  };
}

describe("useWorkspaceSession", () => {
  it.each([
    { stored: "Auto", mode: "Auto" },
    { stored: "ask", mode: "Ask" },
  ])("starts the active order once it can be entered, with the stored mode $stored → $mode", async ({ stored, mode }) => {
    project();
    localStorage.setItem("pelko-approval-mode", stored);
    const b = bridge();
    const { view, setOrders } = mount([order("o1", "Confirmed")]);
    await waitFor(() => expect(view.result.current.live?.orderId).toBe("o1"));
    expect(b.callsOf("buyer_start")[0].args).toEqual({ orderId: "o1", root: ROOT, policy: { ...POLICY, approvalMode: mode }, handoff: null });
    expect(findProject(ROOT)?.orderIds).toEqual(["o1"]);
    setOrders([order("o1", "InProgress")]);
    await act(async () => {});
    expect(b.callsOf("buyer_start")).toHaveLength(1);
  });

  it.each([
    { name: "same order and root", running: info("o1"), starts: 0 },
    { name: "root differing in case", running: info("o1", "/home/an/app"), starts: 1 },
  ])("reuses a running session only for the $name", async ({ running, starts }) => {
    project();
    const b = bridge().on("buyer_current", nativeReply("buyer_current", running));
    const { view } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live).not.toBeNull());
    expect(b.callsOf("buyer_start")).toHaveLength(starts);
  });

  it("sends the handoff of another order, links the chain, clears it and prefills the resume prompt", async () => {
    project({ handoff: "# Việc dở", handoffOrderId: "A" });
    const b = bridge();
    const { view } = mount([order("B", "Confirmed")]);
    await waitFor(() => expect(view.result.current.live?.orderId).toBe("B"));
    expect(b.callsOf("buyer_start")[0].args.handoff).toBe("# Việc dở");
    expect(findProject(ROOT)).toMatchObject({ handoff: null, chains: { B: "A" } });
    expect(view.result.current.prefill).toBe(RESUME_PROMPT);
  });

  it("shows a failed start and tries again at the next refresh of the orders", async () => {
    project();
    const b = bridge().on("buyer_start", { sequence: [{ reject: "Phiên không thuộc thiết bị này." }, { result: info("o1") }] });
    const { view, setOrders } = mount([order("o1", "Confirmed")]);
    await waitFor(() => expect(view.result.current.startError).toBe("Phiên không thuộc thiết bị này."));
    setOrders([order("o1", "Confirmed")]);
    await waitFor(() => expect(view.result.current.live?.orderId).toBe("o1"));
    expect(b.callsOf("buyer_start")).toHaveLength(2);
    expect(view.result.current.startError).toBeNull();
  });

  it("waits for an order scheduled 300 s ahead", async () => {
    project();
    const b = bridge();
    mount([order("o1", "Confirmed", { scheduledStart: new Date(Date.now() + 305_000).toISOString() })]);
    await act(async () => {});
    expect(b.callsOf("buyer_current")).toHaveLength(0);
  });

  it("a start still running when the buyer leaves the workspace is left as soon as it answers", async () => {
    project();
    let started = (_: unknown) => {};
    const b = bridge().on("buyer_start", () => new Promise((resolve) => (started = resolve)));
    const { view } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(b.callsOf("buyer_start")).toHaveLength(1));
    await act(async () => view.result.current.leave());
    expect(b.callsOf("buyer_leave")).toHaveLength(0);
    await act(async () => started(info("o1")));
    await waitFor(() => expect(b.callsOf("buyer_leave")).toHaveLength(1));
    expect(view.result.current.live).toBeNull();
  });

  it("records the end the orders list shows, saves the handoff and leaves without a picker", async () => {
    project();
    const b = bridge();
    const { view, setOrders } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live).not.toBeNull());
    setOrders([order("o1", "Completed", { endReason: "idle-timeout" })]);
    await waitFor(() => expect(b.callsOf("buyer_leave")).toHaveLength(1));
    expect(view.result.current.endReason).toBe("idle-timeout");
    // The pane stays to show the end, but the workspace no longer counts the session as live.
    expect(view.result.current.live?.orderId).toBe("o1");
    expect(view.result.current.liveOrderId).toBeNull();
    expect(b.callsOf("buyer_handoff")[0].args).toEqual({ orderId: "o1", root: ROOT, priorOrderIds: [] });
    expect(findProject(ROOT)).toMatchObject({ handoff: "# Bàn giao", handoffOrderId: "o1" });
    expect(view.result.current.switchRequest).toBeNull();
  });

  it("ends on the buyer's word and asks for a review of a running order", async () => {
    project();
    const b = bridge();
    const { view, reloads } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live).not.toBeNull());
    await act(async () => view.result.current.onEnd());
    await waitFor(() => expect(view.result.current.reviewTarget).toEqual({ orderId: "o1", orderNo: "#o1", sellerName: "Bình" }));
    expect(b.callsOf("buyer_end")[0].args).toEqual({ orderId: "o1" });
    expect(view.result.current.endReason).toBe("buyer-ended");
    expect(reloads()).toBeGreaterThan(0);
    act(() => view.result.current.reviewSent());
    expect(view.result.current.notice).toEqual({ text: "Cảm ơn bạn đã gửi đánh giá cho Bình!", tone: "neutral" });
  });

  it("saves the handoff once when the marketplace's news of the end comes while ending", async () => {
    project();
    let ended = (_: unknown) => {};
    const b = bridge().on("buyer_end", () => new Promise((resolve) => (ended = resolve)));
    const { view, setOrders } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live).not.toBeNull());
    await act(async () => view.result.current.onEnd());
    await waitFor(() => expect(b.callsOf("buyer_end")).toHaveLength(1));
    // The order ended at the marketplace before the native side finished closing the session.
    setOrders([order("o1", "Completed")]);
    act(() => view.result.current.onEnded("order-ended"));
    await act(async () => ended(null));
    await waitFor(() => expect(view.result.current.endReason).toBe("buyer-ended"));
    expect(b.callsOf("buyer_handoff")).toHaveLength(1);
    expect(b.callsOf("buyer_leave")).toHaveLength(0);
  });

  it("saves the handoff once when the session's end is told as the marketplace answers the end, before a redraw", async () => {
    project();
    let ended = (_: unknown) => {};
    const b = bridge().on("buyer_end", () => new Promise((resolve) => (ended = resolve)));
    const { view } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live).not.toBeNull());
    await act(async () => view.result.current.onEnd());
    await waitFor(() => expect(b.callsOf("buyer_end")).toHaveLength(1));
    await act(async () => {
      ended(null);
      // The end's answer is taken in; the native side's news of the closed session comes before the pane redraws.
      await new Promise((resolve) => setTimeout(resolve, 0));
      view.result.current.onEnded("order-ended");
    });
    await waitFor(() => expect(view.result.current.endReason).toBe("buyer-ended"));
    expect(b.callsOf("buyer_handoff")).toHaveLength(1);
    expect(b.callsOf("buyer_leave")).toHaveLength(0);
  });

  it("keeps the session when ending fails", async () => {
    project();
    const b = bridge().on("buyer_end", { reject: "Không kết thúc được." });
    const { view } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live).not.toBeNull());
    await act(async () => view.result.current.onEnd());
    await waitFor(() => expect(b.callsOf("plugin:dialog|message")).toHaveLength(2));
    expect(view.result.current.endReason).toBeNull();
  });

  it("opens the picker at once when the seller's time is up", async () => {
    project();
    bridge();
    const { view } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live).not.toBeNull());
    act(() => view.result.current.onEnded("time-up"));
    await waitFor(() =>
      expect(view.result.current.switchRequest).toMatchObject({ source: "live", orderId: "o1", reason: "time-up", ended: true }),
    );
  });

  it("a past conversation continued in a session that ends meanwhile stays open with what was typed", async () => {
    project();
    let handoffWritten = (_: unknown) => {};
    const b = bridge()
      .on("history_get", nativeReply("history_get", []))
      .on("buyer_handoff", (args) =>
        args.orderId === "a" ? new Promise((resolve) => (handoffWritten = resolve)) : { markdown: "", package: {} },
      );
    const { view } = mount([order("o1", "InProgress")]);
    await waitFor(() => expect(view.result.current.live?.orderId).toBe("o1"));
    act(() => view.result.current.openPast({ orderId: "a", orderNo: "#1", title: "Cũ" }));
    await waitFor(() => expect(view.result.current.past?.orderId).toBe("a"));
    act(() => view.result.current.setPastText("làm tiếp phần đăng nhập"));
    act(() => view.result.current.continuePastInLive());
    await waitFor(() => expect(b.callsOf("buyer_handoff")).toHaveLength(1));
    act(() => view.result.current.onEnded("idle-timeout"));
    await act(async () => handoffWritten({ markdown: "# Bàn giao", package: {} }));
    expect(view.result.current.past?.orderId).toBe("a");
    expect(view.result.current.state.past).toMatchObject({ text: "làm tiếp phần đăng nhập", busy: false });
    expect(sessionOf(view.result.current.state.phase)?.resume ?? null).toBeNull();
  });

  it("shows the past conversation picked last, however its load finishes", async () => {
    project();
    const answers: Record<string, (v: unknown) => void> = {};
    bridge().on("history_get", (args) => new Promise((resolve) => (answers[String(args.orderId)] = resolve)));
    const { view } = mount([]);
    act(() => view.result.current.openPast({ orderId: "a", orderNo: "#1", title: "Cũ" }));
    act(() => view.result.current.openPast({ orderId: "b", orderNo: "#2", title: "" }));
    await act(async () => answers.b([{ kind: "prompt", data: { text: "câu b" } }]));
    await act(async () => answers.a([{ kind: "prompt", data: { text: "câu a" } }]));
    expect(view.result.current.past).toMatchObject({ orderId: "b", title: "#2 · Hội thoại" });
  });
});

