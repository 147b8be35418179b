import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FakeBridge } from "../../src/native/fakeBridge";
import { chooseMachine, listing, openEarnings, openMarket, openNewListing, openSwitchPicker, openWallet } from "./moneyScreens";

// An idempotency key names one request with all it carries: the server refuses a request, the user corrects what
// it carries, and the corrected request goes out under a new key (under the old one the server would answer the
// refusal again). The same request sent again keeps its key (see moneyActions.test.tsx).

interface KeyedForm {
  open: () => Promise<FakeBridge>;
  post: string;
  send: () => void;
  // What the user corrects after the refusal, and how the corrected request is sent (as the first, unless said).
  correct: () => void;
  resend?: () => void;
  refusal: string;
}

const field = (name: RegExp) => screen.getByRole("textbox", { name });
const type = (name: RegExp, value: string) => fireEvent.change(field(name), { target: { value } });

const withdraw = () => fireEvent.click(screen.getByRole("button", { name: "Gửi yêu cầu rút tiền" }));

const FORMS: Record<string, KeyedForm> = {
  "a withdrawal refused for a missing second factor, sent with the code": {
    open: openEarnings,
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => type(/Mã 2FA/, "123456"),
    refusal: "INVALID_TOTP|Mã 2FA không đúng.",
  },
  "a withdrawal refused for a wrong code, sent with another": {
    open: async () => {
      const bridge = await openEarnings();
      type(/Mã 2FA/, "111111");
      return bridge;
    },
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => type(/Mã 2FA/, "123456"),
    refusal: "INVALID_TOTP|Mã 2FA không đúng.",
  },
  "a withdrawal sent again for another amount": {
    open: openEarnings,
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => type(/Số tiền muốn rút/, "100.000"),
    refusal: "LIMIT|Vượt hạn mức rút hôm nay.",
  },
  "a withdrawal sent again to another account": {
    open: openEarnings,
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => fireEvent.change(screen.getByRole("combobox"), { target: { value: "ba-1" } }),
    refusal: "BANK|Tài khoản ngân hàng tạm khóa.",
  },
  "a top-up sent again for another amount": {
    open: openWallet,
    post: "/api/v1/topups",
    send: () => fireEvent.click(screen.getByRole("button", { name: "Tạo mã QR nạp Credit" })),
    correct: () => type(/Số tiền/, "20000"),
    refusal: "VALIDATION|Số tiền nạp tối đa hôm nay là 20.000đ.",
  },
  "quick match on the market sent again for another agent": {
    open: openMarket,
    post: "/api/v1/orders/quick",
    send: () => fireEvent.click(screen.getAllByRole("button", { name: "Thuê ngay" })[0]),
    correct: () => fireEvent.click(screen.getByRole("button", { name: "Codex CLI" })),
    refusal: "NO_MACHINE|Chưa có máy trực tuyến.",
  },
  "switching machines, then choosing another machine": {
    open: () => openSwitchPicker([listing("l-binh", "Bình"), listing("l-cuong", "Cường")]),
    post: "/api/v1/orders",
    send: () => chooseMachine(0),
    correct: () => {},
    resend: () => chooseMachine(1),
    refusal: "NO_SLOT|Gói đã hết chỗ.",
  },
  "a new listing sent again with another title": {
    open: openNewListing,
    post: "/api/v1/seller/listings",
    send: () => fireEvent.click(screen.getByRole("button", { name: "Lưu" })),
    correct: () => type(/Tiêu đề/, "Claude Pro · giá rẻ"),
    refusal: "VALIDATION|Tiêu đề đã được dùng.",
  },
};

describe("a corrected request goes out under a new idempotency key", () => {
  it.each(Object.entries(FORMS))("%s", async (_name, f) => {
    const bridge = await f.open();
    bridge.onApi("POST", f.post, { sequence: [{ reject: f.refusal }, { result: { id: "x-1" } }] });
    f.send();
    expect(await screen.findByText(f.refusal.split("|")[1])).toBeInTheDocument();
    await act(async () => {});
    f.correct();
    (f.resend ?? f.send)();
    await waitFor(() => expect(bridge.apiCalls("POST", f.post)).toHaveLength(2));
    const [refused, corrected] = bridge.apiCalls("POST", f.post);
    expect(corrected.args.body).not.toEqual(refused.args.body);
    expect(corrected.args.idempotencyKey).toEqual(expect.any(String));
    expect(corrected.args.idempotencyKey).not.toBe(refused.args.idempotencyKey);
  });
});
