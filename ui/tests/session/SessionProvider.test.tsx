import { act, fireEvent, renderHook, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useSession } from "../../src/session/SessionContext";
import {
  STARTUP_GAVE_UP_TEXT,
  STARTUP_GIVE_UP_MS,
  STARTUP_NOT_RESTORED_TEXT,
  STARTUP_SLOW_MS,
  STARTUP_SLOW_TEXT,
} from "../../src/session/SessionProvider";
import { modeOf } from "../../src/session/types";
import { DEVICE_ID, USERS, signedIn } from "../../fixtures";
import { fakeApp, renderApp } from "../helpers";
import { emitNative, nativeReply } from "../../fixtures/native";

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
    act(() => emitNative(bridge, "gateway", { connected: true }));
    expect(screen.getByText("Đã kết nối")).toBeInTheDocument();
    act(() => emitNative(bridge, "server-event/order.updated", {}));
    expect(screen.getByRole("heading", { name: "Cài đặt" })).toBeInTheDocument();
    act(() => emitNative(bridge, "server-event/force_logout", {}));
    expect(screen.getByRole("heading", { name: "Đăng nhập Pelko" })).toBeInTheDocument();
  });
});

describe("the gateway's state on load", () => {
  // The app reloads the page after a crash of the web process while the gateway stays connected: no new event comes.
  it("a reloaded page says connected from the auth_state answer, without waiting for an event", async () => {
    const bridge = fakeApp(USERS.buyer);
    bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer, true)));
    renderApp("/settings");
    expect(await screen.findByText("Đã kết nối")).toBeInTheDocument();
    act(() => emitNative(bridge, "gateway", { connected: false }));
    expect(screen.getByText("Đang kết nối…")).toBeInTheDocument();
  });

  it("an event that came while auth_state was asked wins over its older answer", async () => {
    const bridge = fakeApp(USERS.buyer);
    let answer: (state: unknown) => void = () => {};
    bridge.on("auth_state", () => new Promise((resolve) => (answer = resolve)));
    renderApp("/settings");
    await waitFor(() => expect(bridge.listenerCount("gateway")).toBe(1));
    act(() => emitNative(bridge, "gateway", { connected: true }));
    await act(async () => answer(signedIn(USERS.buyer, false)));
    expect(await screen.findByText("Đã kết nối")).toBeInTheDocument();
  });
});

describe("start-up with a stored session", () => {
  it("says when the server is slow, stops waiting at the bound, and still signs in on a late answer", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const bridge = fakeApp(null);
      let answer: (state: unknown) => void = () => {};
      bridge.on("auth_state", () => new Promise((resolve) => (answer = resolve)));
      renderApp("/");
      expect(screen.queryByText(STARTUP_SLOW_TEXT)).toBeNull();
      await act(async () => vi.advanceTimersByTime(STARTUP_SLOW_MS));
      expect(screen.getByText("Đang khởi động Pelko…")).toBeInTheDocument();
      expect(screen.getByText(STARTUP_SLOW_TEXT)).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(STARTUP_GIVE_UP_MS - STARTUP_SLOW_MS));
      expect(screen.getByRole("heading", { name: "Đăng nhập Pelko" })).toBeInTheDocument();
      expect(screen.getByText(STARTUP_GAVE_UP_TEXT)).toBeInTheDocument();
      await act(async () => answer(signedIn(USERS.buyer)));
      expect(await screen.findByText("Cài đặt", { selector: "a" })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["a machine that had a session", { user: null, deviceId: DEVICE_ID }, STARTUP_NOT_RESTORED_TEXT],
    ["a machine that never signed in", { user: null, deviceId: null }, null],
  ])("a fast answer without a user on %s", async (_name, state, notice) => {
    const bridge = fakeApp(null);
    bridge.on("auth_state", nativeReply("auth_state", { ...state, apiUrl: "https://api.pelko.dev", version: "1.0.3" }));
    renderApp("/");
    expect(await screen.findByRole("heading", { name: "Đăng nhập Pelko" })).toBeInTheDocument();
    if (notice) expect(screen.getByText(notice)).toBeInTheDocument();
    else expect(screen.queryByText(STARTUP_NOT_RESTORED_TEXT)).toBeNull();
  });

  it("tries again on request", async () => {
    const bridge = fakeApp(null);
    bridge.on("auth_state", {
      sequence: [
        nativeReply("auth_state", { user: null, deviceId: DEVICE_ID, apiUrl: "https://api.pelko.dev", version: "1.0.3" }),
        { result: signedIn(USERS.seller) },
      ],
    });
    renderApp("/");
    fireEvent.click(await screen.findByRole("button", { name: "Thử lại" }));
    expect(await screen.findByText("Cài đặt", { selector: "a" })).toBeInTheDocument();
    expect(bridge.callsOf("auth_state")).toHaveLength(2);
  });
});
