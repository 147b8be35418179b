import { ACTIVE_STATUSES, activeOrderOf } from "../projects/orders";
import type { BuyerSessionInfo, PolicyConfig, SessionOrder } from "./types";
import { startingApprovalMode } from "./vocab";

// The rules that decide when a workspace's rented session starts, is reused and has ended.

// How close to its scheduled start an order may be entered.
export const ENTER_BEFORE_SECONDS = 300;

export const RESUME_PROMPT =
  "Hãy đọc lại ngữ cảnh & câu trả lời gần nhất từ phiên trước: kiểm tra nhanh các file đã thay đổi nếu cần; nếu có việc đang làm dở hoặc lỗi thì làm tiếp ngay, còn nếu trợ lý trước vừa đề xuất kế hoạch/hỏi ý kiến thì tóm tắt rất ngắn và xác nhận hướng làm tiếp.";

export function isActiveStatus(status: string): boolean {
  return (ACTIVE_STATUSES as readonly string[]).includes(status);
}

export { activeOrderOf };

export function secondsToStart(order: SessionOrder | null, nowMs: number): number {
  if (!order?.scheduledStart) return 0;
  const at = Date.parse(order.scheduledStart);
  return Number.isNaN(at) ? 0 : Math.max(0, Math.ceil((at - nowMs) / 1000));
}

export function canEnter(order: SessionOrder | null, seconds: number): boolean {
  return !!order && (order.status === "Confirmed" || order.status === "InProgress") && seconds < ENTER_BEFORE_SECONDS;
}

// A running native session serves this workspace only when it is for this order and this very folder: paths on
// Linux are case-sensitive, so "/x/App" and "/x/app" are different projects.
export function reusableSession(current: BuyerSessionInfo | null, orderId: string, root: string): boolean {
  return !!current && current.orderId === orderId && current.root === root;
}

// The policy a start sends: the default one with the buyer's last chosen mode when that is a known mode.
export function startPolicy(policy: PolicyConfig, stored: string | null): PolicyConfig {
  return { ...policy, approvalMode: startingApprovalMode(stored, policy.approvalMode) };
}

// The end reason to record when the orders list shows the live session's order is over, or null.
export function endFromOrders(
  live: BuyerSessionInfo | null,
  sessionOrder: SessionOrder | null,
  recorded: string | null,
): string | null {
  if (!live || !sessionOrder || recorded !== null || isActiveStatus(sessionOrder.status)) return null;
  return sessionOrder.endReason || "ended";
}

// "#12 · An" (the number left out when there is none).
export function conversationTitle(orderNo: string | undefined, name: string): string {
  return orderNo ? `${orderNo} · ${name}` : name;
}
