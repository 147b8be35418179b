import { bool, num, obj, page, str, strOrNull, type Rec } from "../lib/read";

export type OrderRole = "buyer" | "seller";

// An order as the marketplace's order list and order record carry it: the one reader of that record for every
// screen (the orders screens, the projects page, the workspace's session).
export interface Order {
  id: string;
  orderNo: string;
  listingTitle: string;
  sellerName: string;
  buyerName: string;
  status: string;
  canReview: boolean;
  createdAt: string;
  scheduledStart: string | null;
  scheduledEnd: string | null;
  totalInputTokens: number;
  totalCachedTokens: number;
  totalOutputTokens: number;
  totalCu: number;
  price: number;
  // The list leaves it out: 0 there; the order's own record has it.
  unitPrice: number;
  duePrice: number;
  endReason: string | null;
}

export interface OrderDetail extends Order {
  role: OrderRole;
  refundAmount: number;
  sellerNet: number;
}

export function readOrder(r: Rec): Order | null {
  const id = str(r.id);
  if (!id) return null;
  return {
    id,
    orderNo: str(r.orderNo),
    listingTitle: str(r.listingTitle),
    sellerName: str(r.sellerName),
    buyerName: str(r.buyerName),
    status: str(r.status),
    canReview: bool(r.canReview),
    createdAt: str(r.createdAt),
    scheduledStart: strOrNull(r.scheduledStart),
    scheduledEnd: strOrNull(r.scheduledEnd),
    totalInputTokens: num(r.totalInputTokens),
    totalCachedTokens: num(r.totalCachedTokens),
    totalOutputTokens: num(r.totalOutputTokens),
    totalCu: num(r.totalCu),
    price: num(r.price),
    unitPrice: num(r.unitPrice),
    duePrice: num(r.duePrice),
    endReason: strOrNull(r.endReason),
  };
}

// The orders of a list answer (a page with `items`, or a bare list); elements that are not records or have no id
// are left out.
export function readOrders(reply: unknown): Order[] {
  return page(reply, readOrder);
}

export function readOrderDetail(reply: unknown): OrderDetail | null {
  const r = obj(reply);
  const order = readOrder(r);
  if (!order) return null;
  return {
    ...order,
    role: r.role === "seller" ? "seller" : "buyer",
    refundAmount: num(r.refundAmount),
    sellerNet: num(r.sellerNet),
  };
}

export function usedTokens(o: Pick<Order, "totalInputTokens" | "totalCachedTokens" | "totalOutputTokens">): number {
  return o.totalInputTokens + o.totalCachedTokens + o.totalOutputTokens;
}

// Orders whose session may be running: the marketplace is still counting their tokens and charge.
const RUNNING = new Set(["Confirmed", "InProgress"]);

export const isRunning = (o: Pick<Order, "status">) => RUNNING.has(o.status);

// The tokens the orders table shows: as the marketplace gives them; null for a running order that has none yet
// (its 0 is not a count, only nothing counted so far).
export function tokensColumn(o: Pick<Order, "status" | "totalInputTokens" | "totalCachedTokens" | "totalOutputTokens">): number | null {
  const used = usedTokens(o);
  return used === 0 && isRunning(o) ? null : used;
}

// The orders table's last column: what was charged, as the marketplace gives it (null while a running order has
// nothing charged yet), and the cap beside it, never in its place: while the order runs, and once it charged less.
export function paidColumn(o: Pick<Order, "status" | "price" | "duePrice">): { amount: number | null; cap: number | null } {
  const running = isRunning(o);
  const amount = running && o.duePrice === 0 ? null : o.duePrice;
  const cap = o.price > 0 && (running ? o.price >= o.duePrice : o.price > o.duePrice) ? o.price : null;
  return { amount, cap };
}

export const FIRST_PAGE = 30;
export const MAX_PAGE = 200;

// "Xem thêm" shows when the answer filled the page and the page can still grow; it grows by 30 up to 200.
export function canShowMore(rows: number, pageSize: number): boolean {
  return rows >= pageSize && pageSize < MAX_PAGE;
}

export function nextPageSize(pageSize: number): number {
  return Math.min(MAX_PAGE, pageSize + FIRST_PAGE);
}
