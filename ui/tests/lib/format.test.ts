import { describe, expect, it } from "vitest";
import {
  formatDate,
  formatDateTime,
  formatDong,
  formatDuration,
  formatMoney,
  formatTokens,
  groupNumber,
  pricePerMillion,
  tokenCountParts,
  usageText,
} from "../../src/lib/format";

describe("numbers and money", () => {
  it.each([
    ["groupNumber 0", groupNumber(0), "0"],
    ["groupNumber 999", groupNumber(999), "999"],
    ["groupNumber 1000", groupNumber(1000), "1.000"],
    ["groupNumber 1234567", groupNumber(1234567), "1.234.567"],
    ["groupNumber decimals", groupNumber(1234.5, 2), "1.234,5"],
    ["groupNumber negative", groupNumber(-2500), "-2.500"],
    ["money", formatMoney(50000), "50.000đ"],
    ["money rounds", formatMoney(1499.5), "1.500đ"],
    ["money without symbol", formatMoney(50000, false), "50.000"],
    ["dong", formatDong(50000), "50.000đ"],
    ["price per million", String(pricePerMillion(5)), "5000"],
    ["price per million rounds", String(pricePerMillion(4.2345)), "4235"],
  ])("%s", (_name, actual, expected) => expect(actual).toBe(expected));
});

describe("token counts", () => {
  it.each([
    [999, "999", " token"],
    [1499, "1", "k token"],
    [1500, "2", "k token"],
    [2345678, "2,35", " triệu token"],
    [1000000, "1", " triệu token"],
    [1500000, "1,5", " triệu token"],
    [-5, "0", " token"],
    [250000, "250", "k token"],
  ])("%d", (n, value, unit) => {
    expect(tokenCountParts(n)).toEqual({ value, unit });
    expect(formatTokens(n)).toBe(value + unit);
  });
});

describe("durations", () => {
  it.each([
    [59.9, "00:59"],
    [3600, "1:00:00"],
    [-5, "00:00"],
    [0, "00:00"],
    [61, "01:01"],
    [3599, "59:59"],
    [36125, "10:02:05"],
  ])("%d s → %s", (s, text) => expect(formatDuration(s)).toBe(text));
});

describe("dates", () => {
  it("writes local time then date, padded", () => {
    const at = new Date(2026, 0, 5, 7, 3);
    expect(formatDateTime(at.toISOString())).toBe("07:03 05/01/2026");
    expect(formatDate(at.toISOString())).toBe("5/1/2026");
  });

  it.each([[null], [""], [undefined]])("empty for %o", (v) => {
    expect(formatDateTime(v)).toBe("");
    expect(formatDate(v)).toBe("");
  });

  it("keeps an unreadable text as it is", () => expect(formatDateTime("không rõ")).toBe("không rõ"));
});

describe("usage text", () => {
  it.each([
    [undefined, undefined, "Mới mở bán"],
    [0, 0, "Mới mở bán"],
    [12, 0, "12 lần thuê"],
    [1200, 3400, "1.200 lần thuê · 3.400 lượt AI"],
    [0, 5, "0 lần thuê · 5 lượt AI"],
  ])("%o rentals, %o turns", (r, t, text) => expect(usageText(r, t)).toBe(text));
});
