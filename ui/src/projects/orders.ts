import { page, str, strOrNull, type Rec } from "../lib/read";

// The buyer's orders as the projects page and the workspace read them from "/api/v1/orders?role=buyer".

export interface BuyerOrder {
  id: string;
  status: string;
  createdAt: string;
  orderNo: string;
  sellerName: string;
  scheduledEnd: string | null;
}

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

export function readOrder(o: Rec): BuyerOrder | null {
  const id = str(o.id);
  if (!id) return null;
  return {
    id,
    status: str(o.status),
    createdAt: str(o.createdAt),
    orderNo: str(o.orderNo),
    sellerName: str(o.sellerName),
    scheduledEnd: strOrNull(o.scheduledEnd),
  };
}

// The orders of a list answer (a page with `items`, or a bare list); elements that are not records or have no id
// are left out.
export function readOrders(answer: unknown): BuyerOrder[] {
  return page(answer, readOrder);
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
