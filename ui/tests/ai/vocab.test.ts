import { describe, expect, it } from "vitest";
import {
  approvalFolder,
  endPanelTitle,
  endReasonNotice,
  startingApprovalMode,
  toolDetail,
  toolLabel,
  visibleCommand,
} from "../../src/ai/vocab";

describe("end reasons", () => {
  it.each([
    { reason: "budget-reached", tone: "warning", title: "Đã dùng hết số dư ví Credit", starts: "Phiên đã dừng vì" },
    { reason: "provider-limited", tone: "warning", title: "An vừa hết quota", starts: "Người cho thuê hiện tại" },
    { reason: "seller-quota-exhausted", tone: "warning", title: "An vừa hết quota", starts: "Người cho thuê hiện tại" },
    { reason: "seller-cap-reached", tone: "warning", title: "An vừa hết quota", starts: "Người cho thuê hiện tại" },
    { reason: "time-up", tone: "warning", title: "Phiên đã chạm thời lượng tối đa", starts: "Phiên đã chạm thời lượng" },
    { reason: "idle-timeout", tone: "neutral", title: "Phiên tạm đóng do nghỉ 15 phút", starts: "Phiên tự đóng sau 15 phút" },
    { reason: "buyer-ended", tone: "neutral", title: "Phiên làm việc đã kết thúc", starts: "Phiên đã kết thúc." },
    { reason: "ended", tone: "neutral", title: "Phiên làm việc đã kết thúc", starts: "Phiên đã kết thúc." },
  ])("$reason", ({ reason, tone, title, starts }) => {
    expect(endReasonNotice(reason).tone).toBe(tone);
    expect(endReasonNotice(reason).text.startsWith(starts)).toBe(true);
    expect(endPanelTitle(reason, "An")).toBe(title);
  });
});

describe("approval mode at start", () => {
  it.each([
    { stored: "SafeAuto", policy: "Ask", mode: "SafeAuto" },
    { stored: "Auto", policy: "Ask", mode: "Auto" },
    { stored: null, policy: "Ask", mode: "Ask" },
    { stored: "auto", policy: "Ask", mode: "Ask" },
    { stored: "\"Auto\"", policy: "SafeAuto", mode: "SafeAuto" },
  ])("stored $stored", ({ stored, policy, mode }) => {
    expect(startingApprovalMode(stored, policy)).toBe(mode);
  });
});

describe("tools", () => {
  it.each([
    { tool: "read_file", args: { path: "a.ts", pattern: "x" }, label: "Đọc", detail: "a.ts" },
    { tool: "grep", args: { pattern: "TODO" }, label: "Tìm trong code", detail: "TODO" },
    { tool: "run_command", args: { command: "make" }, label: "Chạy lệnh", detail: "make" },
    { tool: "move_path", args: { from: "a", to: "b" }, label: "Di chuyển", detail: "a" },
    { tool: "mystery", args: {}, label: "mystery", detail: "" },
  ])("$tool", ({ tool, args, label, detail }) => {
    expect(toolLabel(tool)).toBe(label);
    expect(toolDetail(args)).toBe(detail);
  });
});

describe("approvalFolder", () => {
  it.each([
    // The agent's default and its spellings: the project's own folder, in words.
    [".", "thư mục gốc của dự án"],
    ["", "thư mục gốc của dự án"],
    ["./", "thư mục gốc của dự án"],
    // Any other folder as given, hidden characters made visible.
    ["src", "src"],
    ["./src", "./src"],
    ["..", ".."],
    [".hidden", ".hidden"],
    ["/home/an/app", "/home/an/app"],
    [".\u202E", ".⟨U+202E⟩"],
  ])("%j", (cwd, shown) => {
    expect(approvalFolder(cwd)).toBe(shown);
  });
});

describe("visibleCommand", () => {
  it.each([
    { command: "ls -la\n\tpwd", out: "ls -la\n\tpwd" },
    { command: "echo \u202Eabc\u202C", out: "echo ⟨U+202E⟩abc⟨U+202C⟩" },
    { command: "a\u0000b\u001b[2Jc\rd", out: "a⟨U+0000⟩b⟨U+001B⟩[2Jc⟨U+000D⟩d" },
    { command: "rm\u200B -rf \u2066x\u2069", out: "rm⟨U+200B⟩ -rf ⟨U+2066⟩x⟨U+2069⟩" },
    { command: "tiếng Việt ✓", out: "tiếng Việt ✓" },
    // Rows below failed before: spaces other than the plain one, fillers and lone surrogates showed as themselves.
    { command: "rm -rf ./build\u00A0/", out: "rm -rf ./build⟨U+00A0⟩/" },
    { command: "cd\u3000/tmp && x\u2007y", out: "cd⟨U+3000⟩/tmp && x⟨U+2007⟩y" },
    { command: "a\u3164b\u115Fc\u034Fd", out: "a⟨U+3164⟩b⟨U+115F⟩c⟨U+034F⟩d" },
    { command: "x\uD800y", out: "x⟨U+D800⟩y" },
    { command: "tag\u{E0041}", out: "tag⟨U+E0041⟩" },
  ])("$out", ({ command, out }) => {
    expect(visibleCommand(command)).toBe(out);
  });

  it("a tool card's detail shows the same", () => {
    expect(toolDetail({ command: "echo \u202Egnp.exe" })).toBe("echo ⟨U+202E⟩gnp.exe");
    expect(toolDetail({ path: "src/\u202Eppa" })).toBe("src/⟨U+202E⟩ppa");
  });
});
