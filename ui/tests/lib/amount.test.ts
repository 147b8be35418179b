import { describe, expect, it } from "vitest";
import { digitsOnly, isSendableDong, parseDong } from "../../src/lib/amount";

describe("typed amounts", () => {
  it.each<[string, string, number | null]>([
    ["", "", null],
    ["abc", "", null],
    ["100.000đ", "100000", 100000],
    ["0", "0", 0],
    ["000250", "250", 250],
    ["-5", "5", 5],
    ["1e9", "19", 19],
    ["9007199254740991", "9007199254740991", Number.MAX_SAFE_INTEGER],
    ["9007199254740992", "9007199254740992", null],
    ["99999999999999999999", "9999999999999999", null],
    ["１２３", "", null],
  ])("%o → %o, %o", (typed, digits, value) => {
    expect(digitsOnly(typed)).toBe(digits);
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
