import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { formatDong } from "../../src/lib/format";
import { USERS } from "../../fixtures";
import { SELLER_FIXTURE, SELLER_WALLET } from "../../fixtures/seller";
import { fakeApp, renderApp } from "../helpers";
import { emitNative } from "../../fixtures/native";

const withAvailable = (earningsAvailable: number) => ({
  result: { ...SELLER_WALLET, balances: { ...SELLER_WALLET.balances, earningsAvailable } },
});

async function openEarnings(available = 320000) {
  const bridge = fakeApp(USERS.seller, SELLER_FIXTURE).onApi("GET", "/api/v1/wallet?take=100", withAvailable(available));
  renderApp("/seller/fees");
  await screen.findByText("FT2612080001");
  await screen.findByText("Doanh thu phiên"); // the wallet has been read
  // the field is filled by an effect of the wallet's read, which may land a render after its rows: wait until the
  // hint shows this read's figure, then until the effects of that render have run
  await screen.findByText(`Khả dụng: ${formatDong(available)}`);
  await act(async () => {});
  return bridge;
}

const amountField = () => screen.getByRole("textbox", { name: /Số tiền muốn rút/ }) as HTMLInputElement;
const sendButton = () => screen.getByRole("button", { name: "Gửi yêu cầu rút tiền" });

describe("seller earnings", () => {
  it("balances, withdrawals with the bank reference, and only the earnings movements", async () => {
    await openEarnings();
    expect(screen.getByText("Vietcombank · ••••1234")).toBeInTheDocument();
    expect(screen.getByText("Đã nhận tiền")).toBeInTheDocument();
    const movements = screen.getAllByRole("table")[1];
    expect(within(movements).getByText("Doanh thu phiên")).toBeInTheDocument();
    expect(within(movements).getByText("Giữ tiền chờ rút")).toBeInTheDocument();
    expect(within(movements).queryByText("Nạp Credit (SePay)")).toBeNull();
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("ba-2");
  });

  it.each([
    [49999, "", true],
    [50000, "50000", false],
  ])("with %d available the amount is %o", async (available, amount, disabled) => {
    await openEarnings(available);
    expect(amountField().value).toBe(amount);
    expect((sendButton() as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("an amount above what is available disables sending", async () => {
    await openEarnings();
    fireEvent.change(amountField(), { target: { value: "320001" } });
    expect(sendButton()).toBeDisabled();
    fireEvent.change(amountField(), { target: { value: "32a0.000" } });
    expect(screen.getByRole("alert")).toHaveTextContent("Số tiền chỉ gồm chữ số");
    expect(sendButton()).toBeDisabled();
    fireEvent.change(amountField(), { target: { value: "320.000" } });
    expect(sendButton()).toBeEnabled();
  });

  it("an emptied amount stays empty through the wallet's next reads", async () => {
    const bridge = await openEarnings();
    expect(amountField().value).toBe("320000");
    fireEvent.change(amountField(), { target: { value: "" } });
    const reads = bridge.apiCalls("GET", "/api/v1/wallet?take=100").length;
    bridge.onApi("GET", "/api/v1/wallet?take=100", withAvailable(400000));
    act(() => emitNative(bridge, "server-event/wallet.updated", {}));
    await screen.findByText(`Khả dụng: ${formatDong(400000)}`);
    await act(async () => {});
    expect(bridge.apiCalls("GET", "/api/v1/wallet?take=100").length).toBe(reads + 1);
    expect(amountField().value).toBe("");
    expect(sendButton()).toBeDisabled();
  });

  it("a withdrawal with a code: refused once, retried with the same key, then sent once", async () => {
    const bridge = await openEarnings();
    fireEvent.change(amountField(), { target: { value: "60000" } });
    fireEvent.change(screen.getByRole("textbox", { name: /Mã 2FA/ }), { target: { value: " 123456 " } });
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "ba-1" } });
    bridge.onApi("POST", "/api/v1/wallet/withdrawals", { sequence: [{ reject: "NETWORK|Không kết nối được máy chủ Pelko: hết giờ" }, { result: { id: "wd-2" } }] });
    fireEvent.click(sendButton());
    expect(await screen.findByText("Không kết nối được máy chủ Pelko: hết giờ")).toBeInTheDocument();
    fireEvent.click(sendButton());
    fireEvent.click(sendButton());
    expect(await screen.findByText(/Đã gửi yêu cầu rút doanh thu/)).toBeInTheDocument();
    const posts = bridge.apiCalls("POST", "/api/v1/wallet/withdrawals");
    expect(posts).toHaveLength(2);
    expect(posts[0].args.body).toEqual({ amount: 60000, bankAccountId: "ba-1", totp: "123456" });
    expect(posts[1].args.idempotencyKey).toBe(posts[0].args.idempotencyKey);
    await act(async () => {});
    expect(amountField().value).toBe(""); // cleared, and never refilled with a balance the user did not ask for
    expect((screen.getByRole("textbox", { name: /Mã 2FA/ }) as HTMLInputElement).value).toBe("");

    // The next request's amount is refused beside the field: the last success no longer stands above it.
    fireEvent.change(amountField(), { target: { value: "10" } });
    expect(screen.queryByText(/Đã gửi yêu cầu rút doanh thu/)).not.toBeInTheDocument();
    expect(sendButton()).toBeDisabled();
  });

  it("without a bank account it offers to add one on the website", async () => {
    const bridge = fakeApp(USERS.seller, SELLER_FIXTURE).onApi("GET", "/api/v1/bank-accounts", { result: [] });
    renderApp("/seller/fees");
    fireEvent.click(await screen.findByRole("button", { name: "Thêm tài khoản ngân hàng" }));
    expect(bridge.callsOf("plugin:opener|open_url").at(-1)?.args.url).toMatch(/\/app\/bank-accounts$/);
  });
});
