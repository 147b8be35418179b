import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FakeBridge } from "../../src/native/fakeBridge";
import { USERS } from "../../fixtures";
import { PROBE_PASSED, SELLER_FIXTURE } from "../../fixtures/seller";
import { fakeApp, renderApp } from "../helpers";
import { openEarnings, openNewListing, openWallet } from "../hooks/moneyScreens";
import { nativeReply } from "../../fixtures/native";

// Every amount field reads through the one reader: a pasted "50,000.00" sends 50000 (never 5,000,000); a decimal
// part, a sign or letters show why under the field and send nothing.

interface AmountField {
  open: () => Promise<FakeBridge>;
  field: RegExp;
  button: string;
  // Where the amount goes: the request and the field of its body.
  post: string;
  key: string;
}

const FIELDS: Record<string, AmountField> = {
  "top-up": {
    open: openWallet,
    field: /^Số tiền/,
    button: "Tạo mã QR nạp Credit",
    post: "/api/v1/topups",
    key: "amount",
  },
  withdrawal: {
    open: openEarnings,
    field: /Số tiền muốn rút/,
    button: "Gửi yêu cầu rút tiền",
    post: "/api/v1/wallet/withdrawals",
    key: "amount",
  },
  "a listing's daily cap": {
    open: openNewListing,
    field: /Giới hạn bán/,
    button: "Lưu",
    post: "/api/v1/seller/listings",
    key: "sellerDailyCapVnd",
  },
  "a listing's minimum credit": {
    open: openNewListing,
    field: /Credit tối thiểu/,
    button: "Lưu",
    post: "/api/v1/seller/listings",
    key: "minBudget",
  },
  "the quick setup's daily cap": {
    open: async () => {
      // A machine with no listing yet: run again on one that has its listing, the setup opens nothing.
      const bridge = fakeApp(USERS.seller, SELLER_FIXTURE)
        .on("cli_probe", nativeReply("cli_probe", PROBE_PASSED))
        .onApi("GET", "/api/v1/seller/listings", { result: [] });
      renderApp("/seller/setup");
      await screen.findByText("/usr/local/bin/claude");
      return bridge;
    },
    field: /Giới hạn bán/,
    button: "Kiểm tra & Bật xả quota ngay",
    post: "/api/v1/seller/quick-setup",
    key: "sellerDailyCapVnd",
  },
};

describe("every amount field reads the same way", () => {
  it.each(Object.entries(FIELDS))("%s", async (_name, f) => {
    const bridge = await f.open();
    const field = screen.getByRole("textbox", { name: f.field });
    const button = () => screen.getByRole("button", { name: f.button });
    for (const [typed, why] of [
      ["50,000.50", "Số tiền tính bằng đồng chẵn"],
      ["-50000", "Số tiền không được có dấu"],
      ["50k", "Số tiền chỉ gồm chữ số"],
    ]) {
      fireEvent.change(field, { target: { value: typed } });
      expect(field).toHaveValue(typed);
      expect(screen.getByRole("alert")).toHaveTextContent(why);
      expect(button()).toBeDisabled();
    }
    fireEvent.change(field, { target: { value: " 50,000.00 " } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(button());
    await waitFor(() => expect(bridge.apiCalls("POST", f.post)).toHaveLength(1));
    await act(async () => {});
    expect((bridge.apiCalls("POST", f.post)[0].args.body as Record<string, unknown>)[f.key]).toBe(50000);
  });
});
