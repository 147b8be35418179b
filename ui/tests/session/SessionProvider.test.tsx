import { act, renderHook, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useSession } from "../../src/session/SessionContext";
import { modeOf } from "../../src/session/types";
import { USERS } from "../../fixtures";
import { fakeApp, renderApp } from "../helpers";

describe("session", () => {
  it("useSession outside the provider fails", () => {
    expect(() => renderHook(() => useSession())).toThrow("SessionProvider missing");
  });

  it.each([
    ["Seller", "seller"],
    ["seller", "buyer"],
    ["Buyer", "buyer"],
    ["", "buyer"],
  ])("accountType %o is %s mode", (accountType, mode) => {
    expect(modeOf({ ...USERS.seller, accountType })).toBe(mode);
  });
  it("no user is buyer mode", () => expect(modeOf(null)).toBe("buyer"));

  it("shows the start text until auth_state answers, then sign-in when it fails", async () => {
    const bridge = fakeApp(null);
    let fail: (reason: string) => void = () => {};
    bridge.on("auth_state", () => new Promise((_, reject) => (fail = reject)));
    renderApp("/");
    expect(screen.getByText("Đang khởi động Pelko…")).toBeInTheDocument();
    await act(async () => fail("Thiết bị chưa được đăng ký."));
    expect(screen.getByRole("heading", { name: "Đăng nhập Pelko" })).toBeInTheDocument();
  });

  it("follows the gateway and goes back to sign-in on a forced logout", async () => {
    const bridge = fakeApp(USERS.buyer);
    renderApp("/settings");
    expect(await screen.findByText("Đang kết nối…")).toBeInTheDocument();
    act(() => bridge.emit("gateway", { connected: true }));
    expect(screen.getByText("Đã kết nối")).toBeInTheDocument();
    act(() => bridge.emit("server-event", { type: "order.updated", payload: {} }));
    expect(screen.getByRole("heading", { name: "Cài đặt" })).toBeInTheDocument();
    act(() => bridge.emit("server-event", { type: "force_logout", payload: {} }));
    expect(screen.getByRole("heading", { name: "Đăng nhập Pelko" })).toBeInTheDocument();
  });
});
