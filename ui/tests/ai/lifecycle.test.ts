import { describe, expect, it } from "vitest";
import {
  activeOrderOf,
  canEnter,
  endFromOrders,
  reusableSession,
  secondsToStart,
  startPolicy,
} from "../../src/ai/lifecycle";
import { readOrders } from "../../src/orders/order";
import type { BuyerSessionInfo, SessionOrder } from "../../src/ai/types";

const order = (id: string, status: string, more: Partial<SessionOrder> = {}): SessionOrder => ({ id, status, ...more });
const NOW = Date.parse("2026-12-14T10:00:00Z");
const INFO: BuyerSessionInfo = { orderId: "o1", sessionId: "s", provider: "p", endsAt: "", root: "/home/an/App" };

describe("session lifecycle rules", () => {
  it("the active order is the newest in an active status", () => {
    const orders = readOrders({
      items: [
        { id: "a", status: "InProgress", createdAt: "2026-12-14T09:00:00Z" },
        { id: "b", status: "Confirmed", createdAt: "2026-12-14T09:30:00Z", price: "5000" },
        { id: "c", status: "Completed", createdAt: "2026-12-14T09:45:00Z" },
        { status: "InProgress" },
        "rác",
      ],
    });
    expect(orders.map((o) => o.id)).toEqual(["a", "b", "c"]);
    expect(orders[1].price).toBe(5000);
    expect(activeOrderOf(orders)?.id).toBe("b");
    expect(activeOrderOf([order("x", "Cancelled")])).toBeNull();
  });

  it.each([
    { name: "no schedule", o: order("a", "Confirmed"), enter: true },
    { name: "299 s ahead", o: order("a", "InProgress", { scheduledStart: new Date(NOW + 299_000).toISOString() }), enter: true },
    { name: "300 s ahead", o: order("a", "Confirmed", { scheduledStart: new Date(NOW + 300_000).toISOString() }), enter: false },
    { name: "waiting for the seller", o: order("a", "AwaitingSellerConfirm"), enter: false },
    { name: "no order", o: null, enter: false },
  ])("can enter: $name", ({ o, enter }) => {
    expect(canEnter(o, secondsToStart(o, NOW))).toBe(enter);
  });

  it.each([
    { name: "same order and root", root: "/home/an/App", orderId: "o1", reuse: true },
    { name: "root differing in case", root: "/home/an/app", orderId: "o1", reuse: false },
    { name: "another order", root: "/home/an/App", orderId: "o2", reuse: false },
  ])("reuses a running session: $name", ({ root, orderId, reuse }) => {
    expect(reusableSession(INFO, orderId, root)).toBe(reuse);
    expect(reusableSession(null, orderId, root)).toBe(false);
  });

  it.each([
    { stored: "Auto", mode: "Auto" },
    { stored: "Hỏi", mode: "Ask" },
    { stored: null, mode: "Ask" },
  ])("starts with the mode $stored → $mode", ({ stored, mode }) => {
    const policy = { approvalMode: "Ask", denyGlobs: [".env"], maxReadBytes: 262144 };
    expect(startPolicy(policy, stored)).toEqual({ ...policy, approvalMode: mode });
  });

  it.each([
    { name: "order over with a reason", o: order("o1", "Completed", { endReason: "budget-reached" }), recorded: null, reason: "budget-reached" },
    { name: "order over without one", o: order("o1", "Interrupted"), recorded: null, reason: "ended" },
    { name: "still running", o: order("o1", "InProgress"), recorded: null, reason: null },
    { name: "already recorded", o: order("o1", "Completed"), recorded: "buyer-ended", reason: null },
  ])("end noticed in the orders list: $name", ({ o, recorded, reason }) => {
    expect(endFromOrders(INFO, o, recorded)).toBe(reason);
    expect(endFromOrders(null, o, recorded)).toBeNull();
  });
});
