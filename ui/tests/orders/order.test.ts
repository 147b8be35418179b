import { describe, expect, it } from "vitest";
import { canShowMore, nextPageSize, paidColumn, readOrderDetail, readOrders, usedTokens } from "../../src/orders/order";

describe("the orders' last column", () => {
  it.each<[string, number, number, number, number | null]>([
    ["nothing charged yet: the cap, no cap line", 25000, 0, 25000, null],
    ["charged less than the cap", 25000, 4200, 4200, 25000],
    ["charged the whole cap", 25000, 25000, 25000, null],
    ["charged above the cap (no cap line)", 2000, 2500, 2500, null],
    ["no cap, nothing charged", 0, 0, 0, null],
  ])("%s", (_name, price, duePrice, amount, cap) => expect(paidColumn({ price, duePrice })).toEqual({ amount, cap }));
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
