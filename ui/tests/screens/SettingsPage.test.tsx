import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { DEVICE_ID, signedIn, updateStatus, USERS } from "../../fixtures";
import { deferred, fakeApp, renderApp } from "../helpers";
import { emitNative, nativeReply } from "../../fixtures/native";

const status = updateStatus;

async function openSettings(user = USERS.buyer) {
  const bridge = fakeApp(user);
  renderApp("/settings");
  await screen.findByRole("heading", { name: "Cài đặt" });
  return bridge;
}

describe("settings", () => {
  it.each([
    ["buyer", USERS.buyer, "Nguyễn Thị Lan · lan.nguyen@example.com · Người thuê", false],
    ["seller", USERS.seller, "Trần Văn Minh · minh.tran@example.com · Người cho thuê", true],
  ])("account card of a %s", async (_name, user, description, bankRow) => {
    const bridge = await openSettings(user);
    expect(screen.getByText(description)).toBeInTheDocument();
    expect(screen.queryByText("Tài khoản ngân hàng nhận tiền") !== null).toBe(bankRow);
    await act(async () => screen.getByText("Bảo mật, xác thực 2 bước, thiết bị").click());
    expect(bridge.callsOf("plugin:opener|open_url").at(-1)?.args.url).toBe("https://pelko.dev/app/security");
  });

  it("shows the application facts from auth_state", async () => {
    await openSettings();
    expect(await screen.findByText(`${DEVICE_ID.slice(0, 8)}…`)).toBeInTheDocument();
    expect(screen.getByText("https://api.pelko.dev")).toBeInTheDocument();
    expect(screen.getByText("1.0.3")).toBeInTheDocument();
  });

  it.each([
    { name: "answered", settle: (d: ReturnType<typeof deferred<unknown>>) => d.resolve(signedIn(USERS.buyer)), shown: "1.0.3" },
    { name: "refused", settle: (d: ReturnType<typeof deferred<unknown>>) => d.reject(new Error("Hết giờ")), shown: "Hết giờ" },
  ])("shows placeholders, not blanks, until the facts are read ($name)", async ({ settle, shown }) => {
    const bridge = fakeApp(USERS.buyer);
    const facts = deferred<unknown>();
    let calls = 0;
    bridge.on("auth_state", () => (++calls === 1 ? signedIn(USERS.buyer) : facts.promise));
    const view = renderApp("/settings");
    await screen.findByRole("heading", { name: "Cài đặt" });
    await waitFor(() => expect(calls).toBe(2));
    expect(view.container.querySelectorAll(".pelko-skeleton")).toHaveLength(3);
    await act(async () => settle(facts));
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(view.container.querySelectorAll(".pelko-skeleton")).toHaveLength(0);
  });

  it("shows '…' without a device id", async () => {
    const bridge = fakeApp(USERS.buyer);
    let calls = 0;
    bridge.on("auth_state", () => (++calls === 1 ? signedIn(USERS.buyer) : { ...signedIn(USERS.buyer), deviceId: null }));
    renderApp("/settings");
    expect(await screen.findByText("…")).toBeInTheDocument();
  });

  it.each([
    ["up to date", status({}), "Bạn đang dùng bản mới nhất."],
    ["self-update off", status({ enabled: false }), "Bản thử nghiệm – không tự cập nhật."],
  ])("check: %s", async (_name, answer, note) => {
    const bridge = await openSettings();
    expect(bridge.callsOf("update_check")).toHaveLength(0);
    bridge.on("update_check", nativeReply("update_check", answer));
    await userEvent.click(screen.getByRole("button", { name: "Kiểm tra cập nhật" }));
    expect(await screen.findByText(note)).toBeInTheDocument();
  });

  it("a failed check shows its message", async () => {
    const bridge = await openSettings();
    bridge.on("update_check", { reject: "UPDATE_CHECK|Không kiểm tra được bản cập nhật: hết giờ" });
    await userEvent.click(screen.getByRole("button", { name: "Kiểm tra cập nhật" }));
    expect(await screen.findByText("Không kiểm tra được bản cập nhật: hết giờ")).toBeInTheDocument();
  });

  it("the check button is disabled while checking", async () => {
    const bridge = await openSettings();
    bridge.on("update_check", { pending: true });
    await userEvent.click(screen.getByRole("button", { name: "Kiểm tra cập nhật" }));
    expect(screen.getByRole("button", { name: "Đang kiểm tra…" })).toBeDisabled();
  });

  it("offers the update, warns when busy and shows the download", async () => {
    const bridge = await openSettings();
    bridge.on("update_check", nativeReply("update_check", status({ available: true, version: "1.1.0", busy: true })));
    bridge.on("update_install", { pending: true });
    await userEvent.click(screen.getByRole("button", { name: "Kiểm tra cập nhật" }));
    expect(
      await screen.findByText("Đang có phiên thuê chạy – cập nhật sẽ khởi động lại app và ngắt phiên."),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cập nhật lên 1.1.0" }));
    expect(screen.getByRole("button", { name: "Đang tải…" })).toBeDisabled();
    act(() => emitNative(bridge, "update://progress", { downloaded: 250, total: 1000 }));
    expect(screen.getByRole("button", { name: "Đang tải 25%" })).toBeDisabled();
  });

  it("an install failure shows its message", async () => {
    const bridge = await openSettings();
    bridge.on("update_check", nativeReply("update_check", status({ available: true, version: "1.1.0" })));
    bridge.on("update_install", { reject: "UPDATE_NONE|Bạn đang dùng bản mới nhất." });
    await userEvent.click(screen.getByRole("button", { name: "Kiểm tra cập nhật" }));
    await userEvent.click(await screen.findByRole("button", { name: "Cập nhật lên 1.1.0" }));
    expect(await screen.findByText("Bạn đang dùng bản mới nhất.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cập nhật lên 1.1.0" })).toBeEnabled();
  });

  it("signing out calls logout and shows sign-in", async () => {
    const bridge = await openSettings();
    await userEvent.click(screen.getByRole("button", { name: "Đăng xuất" }));
    expect(await screen.findByRole("heading", { name: "Đăng nhập Pelko" })).toBeInTheDocument();
    expect(bridge.callsOf("logout")).toHaveLength(1);
  });
});
