import { describe, expect, it } from "vitest";
import { AMOUNT_ERRORS as E, isSendableDong, parseDong, readAmount } from "../../src/lib/amount";

describe("one reader for every amount field", () => {
  // [typed, amount, refusal]
  it.each<[string, number | null, string | null]>([
    ["", null, null],
    ["   ", null, null],
    ["50000", 50000, null],
    ["50.000", 50000, null],
    ["50,000", 50000, null],
    ["50 000", 50000, null],
    ["50\u00a0000", 50000, null],
    ["50\u202f000", 50000, null],
    ["５００００", 50000, null],
    ["５０，０００", 50000, null],
    ["  50.000  ", 50000, null],
    ["50,000.00", 50000, null],
    ["50.000,00", 50000, null],
    ["50 000.00", 50000, null],
    ["50000.0", 50000, null],
    ["1.000.000", 1_000_000, null],
    ["1,000,000", 1_000_000, null],
    ["100.000đ", 100000, null],
    ["50.000 ₫", 50000, null],
    ["50000 VND", 50000, null],
    ["0", 0, null],
    ["000250", 250, null],
    ["9007199254740991", Number.MAX_SAFE_INTEGER, null],
    ["9007199254740992", null, E.tooLarge],
    ["99999999999999999999", null, E.tooLarge],
    ["50,000.50", null, E.fraction],
    ["50.000,5", null, E.fraction],
    ["1.5", null, E.fraction],
    ["-5", null, E.sign],
    ["−50.000", null, E.sign],
    ["+50000", null, E.sign],
    ["1e9", null, E.exponent],
    ["5E+4", null, E.exponent],
    ["abc", null, E.characters],
    ["50k", null, E.characters],
    ["50.000 đồng", null, E.characters],
    ["5O.000", null, E.characters],
    ["50.00.00", null, E.grouping],
    ["5.0000", null, E.grouping],
    ["50000.000", null, E.grouping],
    ["50,000 000", null, E.grouping],
    ["50.", null, E.grouping],
    ["50 . 000", null, E.grouping],
  ])("%o → %o (%o)", (typed, value, error) => {
    expect(readAmount(typed)).toEqual({ value, error });
    expect(parseDong(typed)).toBe(value);
  });

  it.each<[unknown, boolean]>([
    [0, true],
    [50000, true],
    [Number.MAX_SAFE_INTEGER, true],
    [Number.MAX_SAFE_INTEGER + 1, false],
    [1.5, false],
    [-1, false],
    ["5", false],
    [Number.NaN, false],
  ])("sendable %o: %s", (value, ok) => expect(isSendableDong(value)).toBe(ok));
});
