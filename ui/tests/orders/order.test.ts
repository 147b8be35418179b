import { describe, expect, it } from "vitest";
import {
  canShowMore,
  nextPageSize,
  paidColumn,
  readOrderDetail,
  readOrders,
  tokensColumn,
  usedTokens,
} from "../../src/orders/order";

describe("the orders' figures", () => {
  // The amount charged as the marketplace gives it, the cap beside it and never in its place; a running order's 0
  // is nothing given yet.
  it.each<[string, string, number, number, number | null, number | null]>([
    ["settled, charged less than the cap", "Completed", 25000, 4200, 4200, 25000],
    ["settled, charged the whole cap", "Completed", 25000, 25000, 25000, null],
    ["settled above the cap (no cap line)", "Completed", 2000, 2500, 2500, null],
    ["cancelled, nothing charged: 0 beside the cap", "Cancelled", 25000, 0, 0, 25000],
    ["no cap, nothing charged", "Completed", 0, 0, 0, null],
    ["running, nothing charged yet: no amount, the cap beside", "InProgress", 25000, 0, null, 25000],
    ["running, charged so far: the amount, the cap beside", "InProgress", 25000, 4200, 4200, 25000],
    ["ready, nothing charged yet", "Confirmed", 25000, 0, null, 25000],
    ["waiting for the seller, nothing charged", "AwaitingSellerConfirm", 25000, 0, 0, 25000],
  ])("%s", (_name, status, price, duePrice, amount, cap) =>
    expect(paidColumn({ status, price, duePrice })).toEqual({ amount, cap }),
  );

  const used = (status: string, total: number) => ({
    status,
    totalInputTokens: total,
    totalCachedTokens: 0,
    totalOutputTokens: 0,
  });
  it.each<[string, number, number | null]>([
    ["InProgress", 0, null],
    ["Confirmed", 0, null],
    ["InProgress", 1200, 1200],
    ["Completed", 0, 0],
    ["Cancelled", 0, 0],
  ])("%s with %d tokens: %s", (status, total, shown) => expect(tokensColumn(used(status, total))).toBe(shown));
});

describe("more rows", () => {
  it.each<[number, number, boolean]>([
    [30, 30, true],
    [29, 30, false],
    [0, 30, false],
    [200, 200, false],
    [180, 180, true],
  ])("%d rows at page size %d: %s", (rows, size, more) => expect(canShowMore(rows, size)).toBe(more));

  it.each<[number, number]>([
    [30, 60],
    [180, 200],
    [190, 200],
  ])("page size %d grows to %d", (size, next) => expect(nextPageSize(size)).toBe(next));
});

describe("order readers", () => {
  it.each<[string, unknown]>([
    ["{}", {}],
    ["null", null],
    ["items null", { items: null }],
  ])("a list of %s is empty", (_name, reply) => expect(readOrders(reply)).toEqual([]));

  it("an order with nulls reads with defaults; one without an id is left out", () => {
    const orders = readOrders([{ id: "o-1", orderNo: null, totalInputTokens: null, price: "25000", canReview: "yes" }, { orderNo: "x" }]);
    expect(orders).toHaveLength(1);
    expect(orders[0]).toMatchObject({ orderNo: "", totalInputTokens: 0, price: 25000, canReview: false });
    expect(usedTokens({ totalInputTokens: 1, totalCachedTokens: 2, totalOutputTokens: 3 })).toBe(6);
  });

  it.each<[string, unknown, unknown]>([
    ["{}", {}, null],
    ["null", null, null],
    ["a seller's", { id: "o", role: "seller" }, { role: "seller", unitPrice: 0, refundAmount: 0, sellerNet: 0 }],
    ["an unknown role counts as buyer", { id: "o", role: "admin" }, { role: "buyer" }],
  ])("detail of %s", (_name, reply, expected) => {
    const detail = readOrderDetail(reply);
    if (expected === null) expect(detail).toBeNull();
    else expect(detail).toMatchObject(expected as object);
  });
});
