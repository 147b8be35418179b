import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, UpdateBanner } from "../../src/update/UpdateBanner";
import { progressPercent, type UpdateStatus } from "../../src/update/types";
import { emitNative, nativeReply } from "../../fixtures/native";

const offer = (version: string, extra: Partial<UpdateStatus> = {}): UpdateStatus => ({
  currentVersion: "1.0.3",
  enabled: true,
  available: true,
  version,
  notes: null,
  busy: false,
  ...extra,
});

describe("progressPercent", () => {
  it.each([
    [{ downloaded: 500, total: 1000 }, 50],
    [{ downloaded: 1, total: 3 }, 33],
    [{ downloaded: 2000, total: 1500 }, 100],
    [{ downloaded: 500, total: 0 }, null],
    [{ downloaded: 500, total: null }, null],
    [{ downloaded: 500 }, null],
  ])("%o → %o", (p, expected) => expect(progressPercent(p)).toBe(expected));
});

describe("UpdateBanner", () => {
  let bridge: FakeBridge;

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = new FakeBridge().on("update_check", nativeReply("update_check", offer("1.0.4", { notes: "Sửa lỗi" })));
    setBridge(bridge);
  });
  afterEach(() => vi.useRealTimers());

  const checks = () => bridge.callsOf("update_check").length;
  const tick = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

  it("checks 5 s after it appears, then every 6 hours, and stops when it goes", async () => {
    const { unmount } = render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS - 1);
    expect(checks()).toBe(0);
    await tick(1);
    expect(checks()).toBe(1);
    expect(screen.getByText("Đã có Pelko 1.0.4")).toBeInTheDocument();
    expect(screen.getByText(/\(bạn đang dùng 1\.0\.3\) · Sửa lỗi/)).toBeInTheDocument();
    await tick(CHECK_EVERY_MS - 1);
    expect(checks()).toBe(1);
    await tick(1);
    expect(checks()).toBe(2);
    unmount();
    await tick(CHECK_EVERY_MS * 2);
    expect(checks()).toBe(2);
  });

  it("keeps the last status when a check fails", async () => {
    render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS);
    bridge.on("update_check", { reject: "UPDATE_CHECK|Không kiểm tra được bản cập nhật: mất mạng" });
    await tick(CHECK_EVERY_MS);
    expect(screen.getByText("Đã có Pelko 1.0.4")).toBeInTheDocument();
    expect(screen.queryByText(/mất mạng/)).toBeNull();
  });

  it.each([
    ["no release", offer("1.0.4", { available: false, version: null })],
    ["self-update off", offer("1.0.4", { enabled: false, available: false, version: null })],
    ["available without a version", offer("", {})],
  ])("shows nothing for %s", async (_name, status) => {
    bridge.on("update_check", nativeReply("update_check", status));
    const { container } = render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS);
    expect(container).toBeEmptyDOMElement();
  });

  it("a dismissed version stays hidden, a newer one shows, and a new banner shows it again", async () => {
    const { unmount } = render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS);
    await act(async () => screen.getByRole("button", { name: "Để sau" }).click());
    expect(screen.queryByText(/Đã có Pelko/)).toBeNull();
    await tick(CHECK_EVERY_MS);
    expect(screen.queryByText(/Đã có Pelko/)).toBeNull();
    bridge.on("update_check", nativeReply("update_check", offer("1.0.5")));
    await tick(CHECK_EVERY_MS);
    expect(screen.getByText("Đã có Pelko 1.0.5")).toBeInTheDocument();
    unmount();
    bridge.on("update_check", nativeReply("update_check", offer("1.0.4")));
    render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS);
    expect(screen.getByText("Đã có Pelko 1.0.4")).toBeInTheDocument();
  });

  it("warns while a rented session runs", async () => {
    bridge.on("update_check", nativeReply("update_check", offer("1.0.4", { busy: true })));
    render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS);
    expect(
      screen.getByText(
        "Đang có phiên thuê chạy – cập nhật sẽ khởi động lại app và ngắt phiên. Nên cập nhật khi xong việc.",
      ),
    ).toBeInTheDocument();
  });

  it("installs with progress, never past 100 %, and '…' while the size is unknown", async () => {
    bridge.on("update_install", { pending: true });
    render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS);
    await act(async () => screen.getByRole("button", { name: "Cập nhật ngay" }).click());
    expect(screen.getByText("Đang tải bản 1.0.4… Pelko sẽ tự khởi động lại.")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
    act(() => emitNative(bridge, "update://progress", { downloaded: 1000, total: 1500 }));
    expect(screen.getByText("Đang tải bản 1.0.4 – 67% Pelko sẽ tự khởi động lại.")).toBeInTheDocument();
    act(() => emitNative(bridge, "update://progress", { downloaded: 1600, total: 1500 }));
    expect(screen.getByText("Đang tải bản 1.0.4 – 100% Pelko sẽ tự khởi động lại.")).toBeInTheDocument();
    act(() => emitNative(bridge, "update://progress", { downloaded: 1700, total: null }));
    expect(screen.getByText("Đang tải bản 1.0.4… Pelko sẽ tự khởi động lại.")).toBeInTheDocument();
  });

  it("shows an install failure and lets the user try again", async () => {
    bridge.on("update_install", { reject: "UPDATE_INSTALL|Cài bản cập nhật thất bại: chữ ký sai" });
    render(<UpdateBanner />);
    await tick(FIRST_CHECK_MS);
    await act(async () => screen.getByRole("button", { name: "Cập nhật ngay" }).click());
    expect(screen.getByText("Cài bản cập nhật thất bại: chữ ký sai")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cập nhật ngay" })).toBeEnabled();
  });
});
