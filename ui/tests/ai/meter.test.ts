import { describe, expect, it } from "vitest";
import {
  budgetLeft,
  costOf,
  initialMeter,
  meterAfterTurn,
  meterAfterUsage,
  meterWithKnown,
  usedFigures,
  usedOfRecords,
  type UsageMeter,
} from "../../src/ai/meter";
import type { SessionOrder } from "../../src/ai/types";

const ZERO: UsageMeter = { turns: 0, input: 0, output: 0, cu: 0, costVnd: 0, budgetCap: 0 };
const order = (more: Partial<SessionOrder>): SessionOrder => ({ id: "o", status: "InProgress", ...more });

describe("meter", () => {
  it.each([
    { name: "cached only: 1 to 10 tokens add one unit", event: { cached_input_tokens: 10 }, cu: 1 },
    { name: "cached only: 11 tokens add two", event: { cached_input_tokens: 11 }, cu: 2 },
    { name: "input, cached and five times the output", event: { input_tokens: 1000, cached_input_tokens: 95, output_tokens: 200 }, cu: 2010 },
    { name: "missing and junk counts are zero", event: { input_tokens: "x", output_tokens: null, cached_input_tokens: -4 }, cu: 0 },
  ])("$name", ({ event, cu }) => {
    expect(meterAfterTurn(ZERO, event, null).cu).toBe(cu);
  });

  it.each([
    // 100 units at 0.29 đồng per 1000 units is 0.029: floating point gives 28.999… for 100 000 units.
    { cu: 100_000, unitPrice: 0.29, cap: 1_000_000, cost: 29 },
    { cu: 1_000, unitPrice: 0.7, cap: 1_000_000, cost: 0 },
    { cu: 1_000_000, unitPrice: 12.5, cap: 1_000_000, cost: 12_500 },
    { cu: 3_000_000, unitPrice: 1e-7, cap: 1_000_000, cost: 0 },
    { cu: 10_000_000_000, unitPrice: 1.1, cap: 1_000_000, cost: 1_000_000 },
  ])("costs $cu units at $unitPrice exactly", ({ cu, unitPrice, cap, cost }) => {
    expect(costOf(cu, unitPrice, cap)).toBe(cost);
  });

  it("prices each turn with the order as it is now, never above the cap", () => {
    let meter = initialMeter(order({ price: 1_000, unitPrice: 0.29, totalCu: 99_000, totalInputTokens: 5, totalCachedTokens: 7, totalOutputTokens: 3 }));
    expect(meter).toEqual({ turns: 0, input: 12, output: 3, cu: 99_000, costVnd: 28, budgetCap: 1_000 });
    meter = meterAfterTurn(meter, { input_tokens: 1_000 }, order({ price: 1_000, unitPrice: 0.29 }));
    expect(meter).toEqual({ turns: 1, input: 1_012, output: 3, cu: 100_000, costVnd: 29, budgetCap: 1_000 });
    meter = meterAfterTurn(meter, { output_tokens: 2_000_000 }, order({ price: 1_000, unitPrice: 0.29 }));
    expect(meter.costVnd).toBe(1_000);
    expect(budgetLeft({ ...meter, costVnd: 1_200 })).toBe(0);
  });

  it("without an order or a price the cost stays while units grow", () => {
    const start = { ...ZERO, costVnd: 77, budgetCap: 500 };
    const noOrder = meterAfterTurn(start, { input_tokens: 10 }, null);
    expect(noOrder).toMatchObject({ cu: 10, costVnd: 77, budgetCap: 500 });
    expect(meterAfterTurn(start, { input_tokens: 10 }, order({ price: 900, unitPrice: 0 }))).toMatchObject({ costVnd: 77, budgetCap: 900 });
  });

  it("the server's usage overrides the totals it carries and the next turn continues from them", () => {
    let meter = meterAfterUsage({ ...ZERO, turns: 2, cu: 5 }, { totalCu: 8_000, costVnd: 16 });
    expect(meter).toEqual({ ...ZERO, turns: 2, cu: 8_000, costVnd: 16 });
    meter = meterAfterTurn(meter, { input_tokens: 2_000 }, order({ price: 100, unitPrice: 2 }));
    expect(meter).toMatchObject({ cu: 10_000, costVnd: 20 });
  });

  it("what the order's journal recorded: its turn reports only, junk counted as nothing", () => {
    const records = [
      { kind: "usage", data: { kind: "turn_completed", input_tokens: 1_000, cached_input_tokens: 95, output_tokens: 200 } },
      { kind: "prompt", data: { input_tokens: 5 } },
      { kind: "usage", data: { input_tokens: "x", output_tokens: 2 } },
      { kind: "usage" },
    ];
    // Each report is a turn; a record without its report is none.
    expect(usedOfRecords(records)).toEqual({ turns: 2, input: 1_095, output: 202, cu: 2_020 });
    expect(usedOfRecords([])).toEqual({ turns: 0, input: 0, output: 0, cu: 0 });
  });

  it.each([
    {
      name: "a reopened pane goes on from the journal, priced once the unit price is known",
      meter: ZERO,
      order: order({ price: 25_000 }),
      used: { turns: 4, input: 60_000, output: 5_900, cu: 89_500 },
      after: { turns: 4, input: 60_000, output: 5_900, cu: 89_500, costVnd: 0, budgetCap: 25_000 },
    },
    {
      name: "the same with the unit price",
      meter: ZERO,
      order: order({ price: 25_000, unitPrice: 2 }),
      used: { turns: 4, input: 60_000, output: 5_900, cu: 89_500 },
      after: { turns: 4, input: 60_000, output: 5_900, cu: 89_500, costVnd: 179, budgetCap: 25_000 },
    },
    {
      name: "the order's own totals win when they are ahead",
      meter: ZERO,
      order: order({ price: 25_000, unitPrice: 2, totalCu: 100_000, totalInputTokens: 70_000, totalOutputTokens: 6_000 }),
      used: { turns: 4, input: 60_000, output: 5_900, cu: 89_500 },
      after: { turns: 4, input: 70_000, output: 6_000, cu: 100_000, costVnd: 200, budgetCap: 25_000 },
    },
    {
      name: "nothing goes down: a server's cost and this pane's counts stay",
      meter: { turns: 3, input: 10, output: 1, cu: 9_000_000, costVnd: 20_000, budgetCap: 25_000 },
      order: order({ price: 25_000, unitPrice: 1 }),
      used: undefined,
      after: { turns: 3, input: 10, output: 1, cu: 9_000_000, costVnd: 20_000, budgetCap: 25_000 },
    },
    {
      name: "a pane that counted more turns than the journal read keeps its count",
      meter: { ...ZERO, turns: 5 },
      order: null,
      used: { turns: 4, input: 0, output: 0, cu: 0 },
      after: { turns: 5 },
    },
    {
      name: "no order: the journal's counts, no price",
      meter: { ...ZERO, budgetCap: 500 },
      order: null,
      used: { turns: 1, input: 1, output: 1, cu: 6 },
      after: { turns: 1, input: 1, output: 1, cu: 6, costVnd: 0, budgetCap: 500 },
    },
  ])("$name", ({ meter, order: known, used, after }) => {
    expect(meterWithKnown(meter, known, used)).toEqual({ ...ZERO, ...after });
  });

  it.each([
    { name: "an order not yet settled: the meter's cost and tokens", order: order({ duePrice: 0 }), cost: 22, tokens: 1_100 },
    { name: "no order: the meter's", order: null, cost: 22, tokens: 1_100 },
    {
      name: "a settled order: its own figures",
      order: order({ duePrice: 25, totalInputTokens: 1_000, totalCachedTokens: 50, totalOutputTokens: 100 }),
      cost: 25,
      tokens: 1_150,
    },
    {
      name: "completed with nothing to pay (really free): its tokens, 0đ",
      order: order({ status: "Completed", duePrice: 0, totalInputTokens: 3 }),
      cost: 0,
      tokens: 3,
    },
    {
      name: "totals filled during the session, no charge yet: the running cost, the larger token count",
      order: order({ duePrice: 0, totalInputTokens: 1_200, totalOutputTokens: 100 }),
      cost: 22,
      tokens: 1_300,
    },
    {
      name: "totals filled during the session, behind the meter: the meter's tokens",
      order: order({ duePrice: 0, totalInputTokens: 3 }),
      cost: 22,
      tokens: 1_100,
    },
    {
      name: "over without a charge but not completed: still the running figures",
      order: order({ status: "Interrupted", duePrice: 0, totalInputTokens: 3 }),
      cost: 22,
      tokens: 1_100,
    },
  ])("the end panel's figures, $name", ({ order: known, cost, tokens }) => {
    const meter = { ...ZERO, input: 1_000, output: 100, cu: 1_500, costVnd: 22 };
    expect(usedFigures(known, meter)).toEqual({ costVnd: cost, tokens });
  });

  it.each([
    { name: "units used, no unit price read yet: not known", order: order({ duePrice: 0 }), cu: 1_500, cost: null },
    { name: "units used, priced at under a đồng: 0đ", order: order({ duePrice: 0, unitPrice: 0.1 }), cu: 1_500, cost: 0 },
    { name: "nothing used: 0đ", order: order({ duePrice: 0 }), cu: 0, cost: 0 },
    { name: "no order: the meter's", order: null, cu: 1_500, cost: 0 },
  ])("the end panel's cost before settlement, $name", ({ order: known, cu, cost }) => {
    expect(usedFigures(known, { ...ZERO, input: 1_000, cu }).costVnd).toBe(cost);
  });
});
