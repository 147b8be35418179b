import { describe, expect, it } from "vitest";
import { estimateUsage, pro5hShare } from "../../src/lib/estimate";

describe("estimateUsage", () => {
  it("10,000 đ at the standard price 5", () => {
    expect(estimateUsage(10000, 5)).toEqual({
      cu: 2_000_000,
      turnsMin: 250,
      turnsMax: 500,
      tasksMin: 80,
      tasksMax: 133,
      sonnetEquivVnd: 153_000,
      opusEquivVnd: 765_000,
      savingsVsSonnetPct: 93,
      savingsVsOpusPct: 99,
      pro5hPercent: 45,
      full5hVnd: 22_080,
      rawTokensEst: 13_600_000,
    });
  });

  it("no credit is all zeros but the price-only figures", () => {
    expect(estimateUsage(0, 5)).toEqual({
      cu: 0,
      turnsMin: 0,
      turnsMax: 0,
      tasksMin: 0,
      tasksMax: 0,
      sonnetEquivVnd: 0,
      opusEquivVnd: 0,
      savingsVsSonnetPct: 93,
      savingsVsOpusPct: 99,
      pro5hPercent: 0,
      full5hVnd: 22_080,
      rawTokensEst: 0,
    });
  });

  it.each([
    ["price 0 counts as 1", 100, 0, { cu: 100_000, full5hVnd: 4416, savingsVsSonnetPct: 99 }],
    ["price 80 saves nothing against the smaller model", 10000, 80, { savingsVsSonnetPct: 0, savingsVsOpusPct: 79 }],
    ["price above both saves nothing", 10000, 400, { savingsVsSonnetPct: 0, savingsVsOpusPct: 0 }],
    ["negative credit counts as none", -5000, 5, { cu: 0, turnsMin: 0 }],
    ["a little credit still gives one turn and one percent", 1, 5, { cu: 200, turnsMin: 1, turnsMax: 1, tasksMin: 1, tasksMax: 1, pro5hPercent: 1 }],
    ["one CU", 1, 1000, { cu: 1, sonnetEquivVnd: 0, opusEquivVnd: 0, rawTokensEst: 7 }],
  ])("%s", (_name, credit, price, expected) => {
    expect(estimateUsage(credit, price)).toMatchObject(expected);
  });
});

describe("pro5hShare", () => {
  it.each([
    [0, "0% phiên"],
    [45, "45% phiên"],
    [99, "99% phiên"],
    [100, "1 phiên"],
    [679, "6,8 phiên"],
    [1204, "12 phiên"],
  ])("%d%% reads %s", (percent, text) => expect(pro5hShare(percent)).toBe(text));
});
