import { describe, expect, it } from "vitest";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { CommandError, errorText, invokeCommand, toCommandError } from "../../src/native/invoke";

describe("toCommandError", () => {
  const cases: Array<[string, unknown, string, string]> = [
    ["code and message", "TWO_FACTOR_REQUIRED|Cần mã xác thực.", "TWO_FACTOR_REQUIRED", "Cần mã xác thực."],
    ["plain text", "Chưa có phiên làm việc.", "ERROR", "Chưa có phiên làm việc."],
    ["leading bar", "|lỗi lạ", "ERROR", "|lỗi lạ"],
    ["two bars split at the first", "CONFLICT|a|b", "CONFLICT", "a|b"],
    ["empty message after the code", "NETWORK|", "NETWORK", ""],
    ["error object", new Error("UNAUTHENTICATED|Chưa đăng nhập."), "UNAUTHENTICATED", "Chưa đăng nhập."],
    ["number", 42, "ERROR", "Đã có lỗi xảy ra."],
    ["plain object", { code: "X" }, "ERROR", "Đã có lỗi xảy ra."],
    ["null", null, "ERROR", "Đã có lỗi xảy ra."],
  ];
  it.each(cases)("%s", (_name, rejection, code, message) => {
    const error = toCommandError(rejection);
    expect(error).toBeInstanceOf(CommandError);
    expect([error.code, error.message]).toEqual([code, message]);
  });
});

describe("invokeCommand", () => {
  it("sends an empty object when no arguments are given and throws a CommandError on rejection", async () => {
    const bridge = new FakeBridge().on("auth_state", { result: { user: null } }).on("logout", { reject: "KEYRING|hỏng" });
    setBridge(bridge);
    await expect(invokeCommand("auth_state")).resolves.toEqual({ user: null });
    expect(bridge.calls[0]).toEqual({ name: "auth_state", args: {} });
    await expect(invokeCommand("logout")).rejects.toMatchObject({ code: "KEYRING", message: "hỏng" });
  });

  it("fails, rather than hangs, outside the app", async () => {
    await expect(invokeCommand("auth_state")).rejects.toMatchObject({ code: "ERROR" });
  });
});

describe("errorText", () => {
  it.each([
    [new CommandError("NETWORK", "Mất kết nối."), "Mất kết nối."],
    ["văn bản", "văn bản"],
    [7, "7"],
  ])("%o → %s", (value, text) => expect(errorText(value)).toBe(text));
});
