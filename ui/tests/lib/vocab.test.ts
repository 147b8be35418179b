import { describe, expect, it } from "vitest";
import { listingStatus, orderStatus, presenceOf, walletEntryLabel, withdrawalStatus } from "../../src/lib/vocab";

describe("status words", () => {
  it.each([
    [orderStatus("PaymentClaimed"), "Chờ xác nhận tiền", "accent"],
    [orderStatus("Interrupted"), "Gián đoạn", "danger"],
    [orderStatus("SomethingNew"), "SomethingNew", "neutral"],
    [orderStatus("toString"), "toString", "neutral"],
    [listingStatus("Suspended"), "Bị khóa", "danger"],
    [withdrawalStatus("Completed"), "Đã nhận tiền", "success"],
  ])("%o", (word, label, tone) => expect(word).toEqual({ label, tone }));

  it.each([
    ["buyer", { type: "OrderSettle" }, "Quyết toán phiên"],
    ["seller", { type: "OrderSettle" }, "Doanh thu phiên"],
    ["buyer", { type: "Bonus", description: "Thưởng" }, "Thưởng"],
    ["seller", { type: "Bonus", description: "" }, "Bonus"],
  ] as const)("%s entry %o", (side, entry, label) => expect(walletEntryLabel(side, entry)).toBe(label));

  it.each([
    ["Available", "online"],
    ["Busy", "busy"],
    ["ProviderLimited", "limited"],
    ["Paused", "paused"],
    ["Degraded", "paused"],
    ["available", "offline"],
    [null, "offline"],
  ])("presence %o → %s", (value, presence) => expect(presenceOf(value)).toBe(presence));
});
