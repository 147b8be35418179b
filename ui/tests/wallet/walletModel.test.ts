import { describe, expect, it } from "vitest";
import { completesShown, creditEntries, earningsEntries, readTopup, readWallet } from "../../src/wallet/walletModel";
import { BUYER_WALLET, TOPUP } from "../../fixtures/wallet";

describe("wallet readers", () => {
  it.each([[{}], [null], ["oops"], [{ balances: null, entries: null }], [{ balances: { credit: "abc", reserved: null }, entries: [{}, {}] }]])(
    "%o reads as an empty wallet",
    (reply) => {
      const w = readWallet(reply);
      expect(w.balances).toEqual({ credit: 0, reserved: 0, earningsAvailable: 0, earningsPending: 0, payoutPending: 0 });
      expect(w.entries.every((e) => e.amount === 0 && e.type === "")).toBe(true);
    },
  );

  it("odd entries keep the others", () => {
    const w = readWallet({ ...BUYER_WALLET, entries: [null, {}, ...BUYER_WALLET.entries] });
    expect(w.entries).toHaveLength(5);
    expect(w.entries[0]).toMatchObject({ id: "#0", accountCode: null, amount: 0 });
    expect(w.entries[1]).toMatchObject({ id: "e3", amount: 20000, accountCode: "RESERVED" });
  });

  it("the buyer lists credit, held credit and entries without an account; the seller its earnings", () => {
    const w = readWallet(BUYER_WALLET);
    expect(creditEntries(w.entries).map((e) => e.id)).toEqual(["e3", "e2", "e1"]);
    expect(earningsEntries(w.entries).map((e) => e.id)).toEqual(["e0"]);
  });

  it.each([[null], [[]], ["x"]])("a top-up reply %o is no top-up", (reply) => expect(readTopup(reply)).toBeNull());

  it("a top-up with missing fields reads empty ones", () => {
    expect(readTopup({ code: "C1" })).toEqual({ qrImageUrl: "", bankName: "", accountNumber: "", amount: 0, code: "C1", expiresAt: "" });
  });

  it.each([
    ["nothing shown", { code: "X" }, null, true],
    ["the shown code", { code: TOPUP.code }, TOPUP, true],
    ["an event without a code", {}, TOPUP, true],
    ["another top-up paid late", { code: "OTHER" }, TOPUP, false],
  ])("topup.completed: %s", (_name, event, shown, completes) => expect(completesShown(event, shown)).toBe(completes));
});
