import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PICKER_LISTINGS, PICKER_WALLET } from "../../src/ai/SwitchMachinePicker";
import type { FakeBridge } from "../../src/native/fakeBridge";
import { LISTINGS, MARKET_FIXTURE, USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { SELLER_FIXTURE } from "../../fixtures/seller";
import { WALLET_FIXTURE } from "../../fixtures/wallet";
import { fakeApp, renderApp } from "../helpers";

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

async function earnings() {
  const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
  renderApp("/seller/fees");
  await screen.findByText("Doanh thu phiên");
  await waitFor(() => expect(field(/Số tiền muốn rút/)).toHaveValue("320000"));
  return bridge;
}
const withdraw = () => fireEvent.click(screen.getByRole("button", { name: "Gửi yêu cầu rút tiền" }));

const ROOT = "/home/lan/app";
const ORDERS = "/api/v1/orders?role=buyer&pageSize=30";
const candidate = (id: string, name: string) => ({
  id,
  slug: id,
  title: `Máy của ${name}`,
  providerCode: "claude-code",
  providerName: "Claude Code",
  pricePer1000Cu: 10,
  instantAvailable: true,
  availableSlots: 1,
  maxSlots: 2,
  seller: { displayName: name, rating: 5, ratingCount: 1, totalUsageCount: 1, totalAiTurns: 1 },
});
const choose = (index: number) =>
  fireEvent.click(within(screen.getAllByTestId("switch-candidate")[index]).getByRole("button", { name: "Chọn & tiếp tục" }));

const FORMS: Record<string, KeyedForm> = {
  "a withdrawal refused for a missing second factor, sent with the code": {
    open: earnings,
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => type(/Mã 2FA/, "123456"),
    refusal: "INVALID_TOTP|Mã 2FA không đúng.",
  },
  "a withdrawal refused for a wrong code, sent with another": {
    open: async () => {
      const bridge = await earnings();
      type(/Mã 2FA/, "111111");
      return bridge;
    },
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => type(/Mã 2FA/, "123456"),
    refusal: "INVALID_TOTP|Mã 2FA không đúng.",
  },
  "a withdrawal sent again for another amount": {
    open: earnings,
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => type(/Số tiền muốn rút/, "100.000"),
    refusal: "LIMIT|Vượt hạn mức rút hôm nay.",
  },
  "a withdrawal sent again to another account": {
    open: earnings,
    post: "/api/v1/wallet/withdrawals",
    send: withdraw,
    correct: () => fireEvent.change(screen.getByRole("combobox"), { target: { value: "ba-1" } }),
    refusal: "BANK|Tài khoản ngân hàng tạm khóa.",
  },
  "a top-up sent again for another amount": {
    open: async () => {
      const bridge = fakeApp(USERS.buyer, WALLET_FIXTURE);
      renderApp("/wallet");
      await screen.findByText("Thưởng giới thiệu");
      return bridge;
    },
    post: "/api/v1/topups",
    send: () => fireEvent.click(screen.getByRole("button", { name: "Tạo mã QR nạp Credit" })),
    correct: () => type(/Số tiền/, "20000"),
    refusal: "VALIDATION|Số tiền nạp tối đa hôm nay là 20.000đ.",
  },
  "quick match on the market sent again for another agent": {
    open: async () => {
      const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE).onApi("GET", "/api/v1/wallet?take=1", { result: { balances: { credit: 120000 } } });
      renderApp("/market");
      await screen.findByText(LISTINGS[0].title);
      return bridge;
    },
    post: "/api/v1/orders/quick",
    send: () => fireEvent.click(screen.getAllByRole("button", { name: "Thuê ngay" })[0]),
    correct: () => fireEvent.click(screen.getByRole("button", { name: "Codex CLI" })),
    refusal: "NO_MACHINE|Chưa có máy trực tuyến.",
  },
  "switching machines, then choosing another machine": {
    open: async () => {
      const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
      const bridge = fakeApp(USERS.buyer, project.fixture());
      bridge
        .onApi("GET", ORDERS, {
          result: { items: [{ id: "o1", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-1", sellerName: "An" }] },
        })
        .onApi("GET", PICKER_LISTINGS, { result: { items: [candidate("l-binh", "Bình"), candidate("l-cuong", "Cường")] } })
        .onApi("GET", PICKER_WALLET, { result: { balances: { credit: 90000 } } })
        .on("buyer_current", { result: null })
        .on("default_policy", { result: { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 } })
        .on("buyer_start", ({ orderId, root }) => ({ orderId, sessionId: `s-${orderId}`, provider: "claude-code", endsAt: "", root }))
        .on("buyer_status", { result: { state: "ready", mode: "Ask" } })
        .on("buyer_handoff", { result: { markdown: "# Bàn giao", package: {} } })
        .on("buyer_end", { result: null })
        .on("buyer_leave", { result: null })
        .on("buyer_send", { result: null })
        .on("history_get", { result: [] })
        .on("project_list_skills", { result: { skills: [], claudeMdPath: null } });
      renderApp("/project?root=" + encodeURIComponent(ROOT));
      await screen.findByText("AI đã sẵn sàng");
      act(() => bridge.emit("buyer-session", { kind: "event", payload: { kind: "turn_failed", error_kind: "quota_exhausted" } }));
      await within(await screen.findByRole("dialog")).findAllByTestId("switch-candidate");
      return bridge;
    },
    post: "/api/v1/orders",
    send: () => choose(0),
    correct: () => {},
    resend: () => choose(1),
    refusal: "NO_SLOT|Gói đã hết chỗ.",
  },
  "a new listing sent again with another title": {
    open: async () => {
      const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
      renderApp("/seller/listings");
      fireEvent.click(await screen.findByRole("button", { name: "Tạo gói" }, { timeout: 5000 }));
      return bridge;
    },
    post: "/api/v1/seller/listings",
    send: () => fireEvent.click(screen.getByRole("button", { name: "Lưu" })),
    correct: () => type(/Tiêu đề/, "Claude Pro · giá rẻ"),
    refusal: "VALIDATION|Tiêu đề đã được dùng.",
  },
};

describe("a corrected request goes out under a new idempotency key", { timeout: 30_000 }, () => {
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
