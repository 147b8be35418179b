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

const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

// The orders of a list answer (a page with `items`, or a bare list); elements that are not records or have no id
// are left out.
export function readOrders(answer: unknown): BuyerOrder[] {
  const items = Array.isArray(answer)
    ? answer
    : typeof answer === "object" && answer !== null && Array.isArray((answer as { items?: unknown }).items)
      ? (answer as { items: unknown[] }).items
      : [];
  const orders: BuyerOrder[] = [];
  for (const item of items) {
    if (typeof item !== "object" || item === null) continue;
    const o = item as Record<string, unknown>;
    const id = text(o.id);
    if (!id) continue;
    orders.push({
      id,
      status: text(o.status),
      createdAt: text(o.createdAt),
      orderNo: text(o.orderNo),
      sellerName: text(o.sellerName),
      scheduledEnd: typeof o.scheduledEnd === "string" ? o.scheduledEnd : null,
    });
  }
  return orders;
}

// The newest order (by `createdAt` as text) whose status is still active, or null.
export function activeOrderOf(orders: BuyerOrder[]): BuyerOrder | null {
  let best: BuyerOrder | null = null;
  for (const o of orders) {
    if (!(ACTIVE_STATUSES as readonly string[]).includes(o.status)) continue;
    if (!best || o.createdAt > best.createdAt) best = o;
  }
  return best;
}
