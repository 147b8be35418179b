import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { signedIn, USERS } from "../../fixtures";
import { STARTUP_NOT_RESTORED_TEXT } from "../../src/session/SessionProvider";
import { fakeApp, renderApp } from "../helpers";
import { nativeReply } from "../../fixtures/native";

async function fillAndSubmit(email: string, password: string) {
  const user = userEvent.setup();
  await user.type(await screen.findByLabelText("Email"), email);
  await user.type(screen.getByLabelText("Mật khẩu"), password);
  await user.click(screen.getByRole("button", { name: "Đăng nhập" }));
  return user;
}

describe("sign-in", () => {
  it("asks for the second factor without an error, then sends the code and lands on the mode's home", async () => {
    const bridge = fakeApp(null);
    bridge.on("login", (args) => {
      if (args.totp === null) throw "TWO_FACTOR_REQUIRED|Cần mã xác thực 2 bước.";
      bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
      return USERS.buyer;
    });
    renderApp("/wallet");
    expect(await screen.findByLabelText("Email")).toHaveFocus();
    const user = await fillAndSubmit("lan.nguyen@example.com", "mật-khẩu");

    const code = await screen.findByLabelText("Mã xác thực 2 bước");
    expect(code).toHaveFocus();
    expect(code).toHaveAttribute("inputmode", "numeric");
    expect(code).toHaveAttribute("maxlength", "6");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByLabelText("Email")).toHaveValue("lan.nguyen@example.com");

    await user.type(code, "123456");
    await user.click(screen.getByRole("button", { name: "Đăng nhập" }));
    expect(await screen.findByRole("navigation")).toBeInTheDocument();
    await waitFor(() => expect(window.location.pathname).toBe("/projects"));
    expect(bridge.callsOf("login").map((c) => c.args)).toEqual([
      { email: "lan.nguyen@example.com", password: "mật-khẩu", totp: null },
      { email: "lan.nguyen@example.com", password: "mật-khẩu", totp: "123456" },
    ]);
    // The session is refreshed after signing in.
    expect(bridge.callsOf("auth_state").length).toBeGreaterThanOrEqual(2);
  });

  it("the notice that the previous session was not restored goes once a new sign-in is sent, second step included", async () => {
    const bridge = fakeApp(null);
    bridge.on("auth_state", nativeReply("auth_state", { user: null, deviceId: "d-1", apiUrl: "https://api.pelko.dev", version: "1.0.3" }));
    bridge.on("login", { reject: "TWO_FACTOR_REQUIRED|Cần mã xác thực 2 bước." });
    renderApp("/");
    expect(await screen.findByText(STARTUP_NOT_RESTORED_TEXT)).toBeInTheDocument();
    await fillAndSubmit("lan.nguyen@example.com", "mật-khẩu");
    expect(await screen.findByLabelText("Mã xác thực 2 bước")).toBeInTheDocument();
    expect(screen.queryByText(STARTUP_NOT_RESTORED_TEXT)).toBeNull();
    expect(screen.queryByRole("button", { name: "Thử lại" })).toBeNull();
  });

  it("shows any other failure above the fields and keeps their values", async () => {
    const bridge = fakeApp(null);
    bridge.on("login", { reject: "INVALID_CREDENTIALS|Email hoặc mật khẩu không đúng." });
    renderApp("/");
    await fillAndSubmit("a@b.vn", "sai");
    expect(await screen.findByRole("alert")).toHaveTextContent("Email hoặc mật khẩu không đúng.");
    expect(screen.getByLabelText("Mật khẩu")).toHaveValue("sai");
    expect(screen.queryByLabelText("Mã xác thực 2 bước")).toBeNull();
    expect(screen.getByRole("button", { name: "Đăng nhập" })).toBeEnabled();
  });

  it("shows a plain rejection under its message", async () => {
    const bridge = fakeApp(null);
    bridge.on("login", { reject: "Không đăng ký được thiết bị." });
    renderApp("/");
    await fillAndSubmit("a@b.vn", "x");
    expect(await screen.findByRole("alert")).toHaveTextContent("Không đăng ký được thiết bị.");
  });

  it("runs the browser's required checks before calling login", async () => {
    const bridge = fakeApp(null);
    renderApp("/");
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Đăng nhập" }));
    expect(bridge.callsOf("login")).toHaveLength(0);
  });

  it("says in Vietnamese under each field what it lacks, and stops saying it once the field changes", async () => {
    const bridge = fakeApp(null);
    bridge.on("login", { pending: true });
    renderApp("/");
    const user = userEvent.setup();
    const email = await screen.findByLabelText("Email");
    const password = screen.getByLabelText("Mật khẩu");
    const send = () => user.click(screen.getByRole("button", { name: "Đăng nhập" }));
    const shown = () => screen.queryAllByRole("alert").map((a) => a.textContent);

    await send();
    expect(shown()).toEqual(["Vui lòng điền vào ô này.", "Vui lòng điền vào ô này."]);
    expect(email).toHaveFocus();
    expect(email).toHaveAttribute("aria-invalid", "true");
    await user.type(email, "lan");
    expect(shown()).toEqual(["Vui lòng điền vào ô này."]);
    await send();
    expect(shown()).toEqual(["Vui lòng nhập một địa chỉ email hợp lệ.", "Vui lòng điền vào ô này."]);
    await user.type(email, "@example.com");
    await send();
    expect(shown()).toEqual(["Vui lòng điền vào ô này."]);
    expect(password).toHaveFocus();
    expect(bridge.callsOf("login")).toHaveLength(0);

    await user.type(password, "mật-khẩu");
    await send();
    expect(shown()).toEqual([]);
    await waitFor(() => expect(bridge.callsOf("login")).toHaveLength(1));
  });

  it("is busy while signing in", async () => {
    const bridge = fakeApp(null);
    bridge.on("login", { pending: true });
    renderApp("/");
    await fillAndSubmit("a@b.vn", "x");
    const button = screen.getByRole("button", { name: "Đăng nhập" });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("aria-busy", "true");
  });

  it("opens the website's sign-up page", async () => {
    const bridge = fakeApp(null);
    renderApp("/");
    await userEvent.click(await screen.findByRole("button", { name: "Đăng ký trên website" }));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
      { name: "plugin:opener|open_url", args: { url: "https://pelko.dev/register", with: null } },
    ]);
  });
});
