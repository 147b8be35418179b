import { useEffect, useMemo, useState } from "react";
import { num, obj } from "../lib/read";
import { apiClient, apiPath } from "../native/api";
import { readOrders } from "../orders/order";
import { activeOrderOf, canEnter as canEnterOrder, secondsToStart as secondsToStartOf } from "./lifecycle";
import type { SessionOrder } from "./types";

// The buyer's orders as the workspace polls them.
export interface OrdersFeed {
  // Null until the list is first read.
  data: unknown;
  // Why the last read failed, or null.
  error?: string | null;
  reload: () => Promise<void>;
}

export interface SessionOrders {
  // Whether the list has been read at all: until then no order is known to be active or not, and nothing may act
  // as if none were.
  ordersRead: boolean;
  orders: SessionOrder[];
  activeOrder: SessionOrder | null;
  // The order of the session in view, when the list has it.
  sessionOrder: SessionOrder | null;
  secondsToStart: number;
  canEnter: boolean;
}

// The polled orders as the session reads them: priced, the active one, and when it can be entered.
export function useSessionOrders(feed: OrdersFeed, sessionOrderId: string | null): SessionOrders {
  // The orders list carries no unit price; the order's own record does. Each order's price is read once (again at
  // the next list poll while it could not be read), and put on the order the meter prices turns with.
  const [unitPrices, setUnitPrices] = useState<Record<string, number>>({});
  const listed: SessionOrder[] = useMemo(() => readOrders(feed.data), [feed.data]);
  const priceFor = sessionOrderId ?? activeOrderOf(listed)?.id ?? null;
  const priceListed = listed.find((o) => o.id === priceFor)?.unitPrice ?? 0;
  useEffect(() => {
    if (!priceFor || priceListed > 0 || unitPrices[priceFor] !== undefined) return;
    let gone = false;
    apiClient.get(apiPath`/api/v1/orders/${priceFor}`).then(
      (detail) => {
        if (!gone) setUnitPrices((prices) => ({ ...prices, [priceFor]: num(obj(detail).unitPrice) }));
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [priceFor, priceListed, unitPrices, feed.data]);
  const orders = useMemo(
    () => listed.map((o) => (o.unitPrice || !unitPrices[o.id] ? o : { ...o, unitPrice: unitPrices[o.id] })),
    [listed, unitPrices],
  );
  const activeOrder = useMemo(() => activeOrderOf(orders), [orders]);
  const sessionOrder = useMemo(
    () => (sessionOrderId ? (orders.find((order) => order.id === sessionOrderId) ?? null) : null),
    [orders, sessionOrderId],
  );

  // Seconds to the active order's start, recomputed every second while it lies ahead.
  const [now, setNow] = useState(() => Date.now());
  const scheduled = activeOrder?.scheduledStart ?? null;
  useEffect(() => {
    setNow(Date.now());
    if (!scheduled) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [scheduled]);
  const secondsToStart = secondsToStartOf(activeOrder, now);
  return {
    ordersRead: feed.data !== null && feed.data !== undefined,
    orders,
    activeOrder,
    sessionOrder,
    secondsToStart,
    canEnter: canEnterOrder(activeOrder, secondsToStart),
  };
}
