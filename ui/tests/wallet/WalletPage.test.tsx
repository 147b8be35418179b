import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { TOPUP, WALLET_FIXTURE } from "../../fixtures/wallet";
import { fakeApp, renderApp } from "../helpers";
import { emitNative } from "../../fixtures/native";

async function openWallet() {
  const bridge = fakeApp(USERS.buyer, WALLET_FIXTURE);
  renderApp("/wallet");
  await screen.findByRole("heading", { name: "Ví Credit" });
  await screen.findByText("Thưởng giới thiệu");
  return bridge;
}

const amountField = () => screen.getByRole("textbox", { name: /Số tiền/ }) as HTMLInputElement;
const createButton = () => screen.getByRole("button", { name: "Tạo mã QR nạp Credit" });

describe("wallet", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the balances and only the credit movements", async () => {
    await openWallet();
    const table = screen.getByRole("table");
    expect(within(table).getAllByRole("row")).toHaveLength(4); // header + CREDIT, RESERVED, no account
    expect(within(table).queryByText("EARNINGS_AVAILABLE")).toBeNull();
    expect(within(table).getAllByText("Tạm giữ đơn thuê")).toHaveLength(2);
    // A movement without an account shows no badge, not an empty one.
    expect((within(table).getByText("Thưởng giới thiệu").closest("tr") as HTMLTableRowElement).cells[1]).toBeEmptyDOMElement();
    expect(screen.getAllByText("150.000")).toHaveLength(2); // the balance and one balance after
  });

  it("a failed wallet load shows zero and the empty table", async () => {
    fakeApp(USERS.buyer, WALLET_FIXTURE).onApi("GET", "/api/v1/wallet?take=100", { reject: "NETWORK|mất mạng" });
    renderApp("/wallet");
    expect(await screen.findByText("Chưa có giao dịch nào")).toBeInTheDocument();
    expect(screen.getAllByText("0")).toHaveLength(2);
  });

  it("an amount it cannot read exactly is refused with why; 9,999 disables and 10,000 enables", async () => {
    await openWallet();
    const field = amountField();
    fireEvent.change(field, { target: { value: "50,000.50" } });
    expect(field.value).toBe("50,000.50");
    expect(screen.getByRole("alert")).toHaveTextContent("Số tiền tính bằng đồng chẵn, không có phần lẻ sau dấu thập phân.");
    expect(createButton()).toBeDisabled();
    fireEvent.change(field, { target: { value: "50,000.00" } });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "50.000đ" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.change(field, { target: { value: "9999" } });
    expect(createButton()).toBeDisabled();
    fireEvent.change(field, { target: { value: "" } });
    expect(createButton()).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "10.000đ" }));
    expect(field.value).toBe("10000");
    expect(screen.getByRole("button", { name: "10.000đ" })).toHaveAttribute("aria-pressed", "true");
    expect(createButton()).toBeEnabled();
  });

  it("form → QR (double click posts once) → expired → completed → form", async () => {
    const bridge = await openWallet();
    // The countdown's clock and ticks are fake; the page's other timers (and the test's waits) run as usual.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date("2098-12-31T23:58:30Z"));
    fireEvent.click(createButton());
    fireEvent.click(createButton());
    expect(await screen.findByText(TOPUP.code)).toBeInTheDocument();
    expect(bridge.apiCalls("POST", "/api/v1/topups")).toHaveLength(1);
    expect(bridge.apiCalls("POST", "/api/v1/topups")[0].args.body).toEqual({ amount: 50000 });
    expect(bridge.apiCalls("POST", "/api/v1/topups")[0].args.idempotencyKey).toMatch(/^[0-9a-f-]{36}$/);
    expect(screen.getByText(/Đang chờ chuyển khoản · 01:30/)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(91_000));
    // The QR came in by an answer, so the countdown's ticking starts among React's later work; on a loaded machine
    // it may start only after the clock has moved, and then reads the moved clock at once.
    expect(await screen.findByText(/Đang chờ chuyển khoản · đã hết hạn/)).toBeInTheDocument();
    expect(screen.getByText(TOPUP.code)).toBeInTheDocument();

    // The countdown has been seen: waits from here on poll on the real clock.
    vi.useRealTimers();
    const loads = bridge.apiCalls("GET", "/api/v1/wallet?take=100").length;
    act(() => emitNative(bridge, "server-event/topup.completed", { code: TOPUP.code, amount: 50000 }));
    expect(await screen.findByText("Nạp Credit thành công")).toBeInTheDocument();
    // The wallet is read again after the success shows, on a loaded machine a render or more later.
    await waitFor(() => expect(bridge.apiCalls("GET", "/api/v1/wallet?take=100").length).toBe(loads + 1));
    fireEvent.click(screen.getByRole("button", { name: "Nạp thêm" }));
    expect(createButton()).toBeInTheDocument();
    expect(amountField().value).toBe("50000");
  });

  it("topup.completed while the form is shown still completes; another top-up's code leaves the QR", async () => {
    const bridge = await openWallet();
    act(() => bridge.emit("server-event", { type: "topup.completed", payload: {} })); // a server may leave the code out
    expect(await screen.findByText("Nạp Credit thành công")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Nạp thêm" }));
    fireEvent.click(createButton());
    await screen.findByText(TOPUP.code);
    act(() => emitNative(bridge, "server-event/topup.completed", { code: "PELKO999" }));
    act(() => emitNative(bridge, "server-event/wallet.updated", {}));
    expect(screen.queryByText("Nạp Credit thành công")).toBeNull();
    expect(screen.getByText(TOPUP.code)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Tạo mã khác" }));
    expect(createButton()).toBeInTheDocument();
  });

  it("a refused top-up shows the server's message and keeps the amount", async () => {
    const bridge = await openWallet();
    bridge.onApi("POST", "/api/v1/topups", { reject: "VALIDATION|Số tiền nạp tối đa 50.000.000đ." });
    fireEvent.change(amountField(), { target: { value: "999999999999" } });
    fireEvent.click(createButton());
    expect(await screen.findByText("Số tiền nạp tối đa 50.000.000đ.")).toBeInTheDocument();
    expect(amountField().value).toBe("999999999999");
    expect(bridge.apiCalls("POST", "/api/v1/topups")[0].args.body).toEqual({ amount: 999999999999 });
  });
});
