// Which of the buyer's orders ("/api/v1/orders?role=buyer", read by `readOrders` in orders/order.ts) is active.

export const ACTIVE_STATUSES = [
  "AwaitingSellerConfirm",
  "AwaitingPayment",
  "PaymentClaimed",
  "Confirmed",
  "InProgress",
  "PaymentDisputed",
] as const;

// What a buyer is told about an order of a listing that waits for its seller's approval.
export function awaitingSellerText(sellerName: string): string {
  return `${sellerName || "Người cho thuê"} cần chấp nhận đơn này trước khi AI bắt đầu; AI sẽ tự kết nối vào dự án ngay khi đơn được nhận.`;
}

// The newest order (by `createdAt` as text) whose status is still active, or null.
export function activeOrderOf<T extends { status: string; createdAt?: string }>(orders: T[]): T | null {
  let best: T | null = null;
  for (const o of orders) {
    if (!(ACTIVE_STATUSES as readonly string[]).includes(o.status)) continue;
    if (!best || (o.createdAt ?? "") > (best.createdAt ?? "")) best = o;
  }
  return best;
}
