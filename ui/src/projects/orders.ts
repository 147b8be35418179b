import { page, str, strOrNull, type Rec } from "../lib/read";

export { activeOrderOf } from "../ai/lifecycle";

// The buyer's orders as the projects page and the workspace read them from "/api/v1/orders?role=buyer".

export interface BuyerOrder {
  id: string;
  status: string;
  createdAt: string;
  orderNo: string;
  sellerName: string;
  scheduledEnd: string | null;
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
