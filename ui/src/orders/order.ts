import { bool, num, obj, page, str, type Rec } from "../lib/read";

export type OrderRole = "buyer" | "seller";

export interface Order {
  id: string;
  orderNo: string;
  listingTitle: string;
  sellerName: string;
  buyerName: string;
  status: string;
  canReview: boolean;
  createdAt: string;
  totalInputTokens: number;
  totalCachedTokens: number;
  totalOutputTokens: number;
  price: number;
  duePrice: number;
}

export interface OrderDetail extends Order {
  role: OrderRole;
  unitPrice: number;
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
    totalInputTokens: num(r.totalInputTokens),
    totalCachedTokens: num(r.totalCachedTokens),
    totalOutputTokens: num(r.totalOutputTokens),
    price: num(r.price),
    duePrice: num(r.duePrice),
  };
}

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
    unitPrice: num(r.unitPrice),
    refundAmount: num(r.refundAmount),
    sellerNet: num(r.sellerNet),
  };
}

export function usedTokens(o: Pick<Order, "totalInputTokens" | "totalCachedTokens" | "totalOutputTokens">): number {
  return o.totalInputTokens + o.totalCachedTokens + o.totalOutputTokens;
}

// The orders table's last column: what was charged (the cap while nothing is charged yet) and, when less than the
// cap was charged, the cap beside it.
export function paidColumn(o: Pick<Order, "price" | "duePrice">): { amount: number; cap: number | null } {
  return {
    amount: o.duePrice === 0 ? o.price : o.duePrice,
    cap: o.duePrice > 0 && o.price > o.duePrice ? o.price : null,
  };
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
