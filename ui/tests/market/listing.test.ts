import { describe, expect, it } from "vitest";
import {
  cardPresence,
  estimateCredit,
  freeSeatsOf,
  ratingText,
  readCredit,
  readListingDetail,
  readListings,
  readQuote,
  readReviews,
  seatsOf,
  type Listing,
} from "../../src/market/listing";
import { LISTINGS } from "../../fixtures";

describe("seats", () => {
  it.each<[string, number, number, number, number]>([
    ["two of three free", 3, 2, 3, 2],
    ["maxSlots 0 counts 3", 0, 1, 3, 1],
    ["maxSlots absent-like negative counts 3", -2, 1, 3, 1],
    ["more available than seats is cut", 2, 5, 2, 2],
    ["negative free shows 0", 3, -1, 3, 0],
    ["one seat", 1, 1, 1, 1],
  ])("%s", (_name, maxSlots, availableSlots, seats, free) => {
    expect(seatsOf({ maxSlots, availableSlots })).toEqual({ seats, free });
  });

  it("free seats over the page count negatives as 0", () => {
    const page = [2, -3, 0, 5].map((availableSlots) => ({ availableSlots }) as Listing);
    expect(freeSeatsOf(page)).toBe(7);
    expect(freeSeatsOf([])).toBe(0);
  });
});

describe("the estimate's credit", () => {
  it.each<[string, { creditBalance: number; budgetCap: number; sufficientFunds: boolean } | null, number, number]>([
    ["no quote yet", null, 2000, 10000],
    ["balance reaches the minimum", { creditBalance: 120000, budgetCap: 25000, sufficientFunds: true }, 2000, 25000],
    ["balance exactly the minimum", { creditBalance: 2000, budgetCap: 2000, sufficientFunds: true }, 2000, 2000],
    ["balance below the minimum", { creditBalance: 1500, budgetCap: 1500, sufficientFunds: false }, 2000, 10000],
  ])("%s", (_name, quote, minBudget, credit) => expect(estimateCredit(quote, minBudget)).toBe(credit));
});

describe("a market card's dot", () => {
  it.each([
    [true, "", "online"],
    [true, "Offline", "online"],
    [false, "", null],
    [false, "Available", "busy"],
    [false, "Paused", "paused"],
    [false, "ProviderLimited", "limited"],
    [false, "Offline", "offline"],
  ] as const)("instantly available %s, presence %o → %o", (instant, presence, dot) => {
    expect(cardPresence(instant, presence)).toBe(dot);
  });
});

describe("readers fed odd replies", () => {
  it.each<[string, unknown]>([
    ["{}", {}],
    ["null", null],
    ["items null", { items: null }],
    ["a text", "oops"],
  ])("listings of %s are empty", (_name, reply) => expect(readListings(reply)).toEqual([]));

  it("a listing with nulls everywhere still reads; one without a slug is left out", () => {
    const odd = { slug: "x", title: null, seller: null, models: null, availableSlots: null, dailyRemainingVnd: null, pricePer1000Cu: "5" };
    const read = readListings({ items: [odd, { title: "không slug" }, null, LISTINGS[0]] });
    expect(read.map((l) => l.slug)).toEqual(["x", "claude-pro-minh"]);
    expect(read[0]).toMatchObject({
      title: "",
      models: [],
      availableSlots: 0,
      dailyRemainingVnd: null,
      pricePer1000Cu: 5,
      seller: { displayName: "", rating: 0, ratingCount: 0 },
    });
  });

  it.each<[string, unknown]>([
    ["{}", {}],
    ["null", null],
    ["card without slug", { card: { title: "x" } }],
  ])("detail of %s is missing", (_name, reply) => expect(readListingDetail(reply)).toBeNull());

  it("a detail reads its presence and minimum budget with defaults", () => {
    expect(readListingDetail({ card: { slug: "s", presence: "Busy" } })).toMatchObject({ presence: "busy", minBudget: 0, autoAccept: true });
    expect(readListingDetail({ card: { slug: "s", autoAccept: false } })).toMatchObject({ autoAccept: false });
    expect(readListingDetail({ card: { slug: "s", autoAccept: "no" } })).toMatchObject({ autoAccept: true });
    expect(readListingDetail({ card: { slug: "s", presence: 7 }, description: "mô tả" })).toMatchObject({
      presence: "offline",
      description: "mô tả",
    });
  });

  it.each<[string, unknown]>([
    ["{}", {}],
    ["null", null],
  ])("quote, reviews and credit of %s", (_name, reply) => {
    expect(readQuote(reply)).toEqual({ creditBalance: 0, budgetCap: 0, sufficientFunds: false });
    expect(readReviews(reply)).toEqual({ items: [], total: null });
    expect(readCredit(reply)).toBe(0);
  });

  it("review ratings are kept within 0..5", () => {
    const { items } = readReviews({ items: [{ rating: 9 }, { rating: -1 }, { rating: "4" }, { rating: null }] });
    expect(items.map((r) => r.rating)).toEqual([5, 0, 4, 0]);
  });

  it.each<[number, string]>([
    [4.8, "4,8"],
    [5, "5,0"],
    [4.25, "4,3"],
  ])("rating %d reads %s", (rating, text) => expect(ratingText(rating)).toBe(text));
});
