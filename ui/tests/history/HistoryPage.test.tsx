import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { nativeExample } from "../../fixtures/native";
import { HISTORY_LIST, WALLET_FIXTURE } from "../../fixtures/wallet";
import { fakeApp, renderApp } from "../helpers";

// The native side's texts for a journal it cannot read (journal::failure_text).
const UNREADABLE = "Không đọc được lịch sử: không có quyền truy cập (/home/lan/.local/share/pelko/history).";

describe("history: a journal that cannot be read says so", () => {
  it("a journal folder that cannot be listed shows why, not an endless placeholder", async () => {
    fakeApp(USERS.buyer, WALLET_FIXTURE).on("history_list", { reject: UNREADABLE });
    renderApp("/history");
    expect(await screen.findByRole("alert")).toHaveTextContent(UNREADABLE);
    expect(screen.queryByText("Chưa có phiên nào")).toBeNull();
  });

  it("an unreadable journal is marked in the list, and opening it shows the refusal", async () => {
    const listed = nativeExample<Record<string, unknown>[]>("reply/history_list/unreadable");
    const bridge = fakeApp(USERS.buyer, WALLET_FIXTURE);
    bridge.on("history_list", { result: [...HISTORY_LIST, ...listed] });
    bridge.on("history_get", ({ orderId }) => (orderId === listed[0]!.orderId ? Promise.reject(UNREADABLE) : []));
    renderApp("/history");
    const entry = await screen.findByRole("button", { name: new RegExp(String(listed[0]!.error).slice(0, 20)) });
    expect(within(entry).getByText(String(listed[0]!.error))).toBeInTheDocument();
    await userEvent.click(entry);
    expect(await screen.findByRole("alert")).toHaveTextContent(UNREADABLE);
    // Another journal chosen after it shows no stale refusal.
    await userEvent.click(screen.getByRole("button", { name: /Sửa lỗi đăng nhập/ }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
