import type { ApprovalMode, NoticeTone } from "./types";

// The words of the AI pane: tool titles, approval modes, end reasons.

// The tools' titles are shared with the history view (lib/vocab.ts).
export { toolLabel } from "../lib/vocab";

export const FILE_TOOLS = new Set(["write_file", "edit_file", "delete_path", "read_file"]);

// The detail shown beside a tool's title: its path, else pattern, else command, else source.
export function toolDetail(args: Record<string, unknown>): string {
  for (const key of ["path", "pattern", "command", "from"]) {
    const value = args[key];
    if (typeof value === "string" && value) return visibleCommand(value);
  }
  return "";
}

export const APPROVAL_MODES: { mode: ApprovalMode; label: string; description: string }[] = [
  { mode: "Ask", label: "Hỏi trước khi chạy lệnh", description: "Hiện hộp duyệt trước mọi lệnh shell" },
  { mode: "SafeAuto", label: "Tự chạy lệnh an toàn", description: "Tự chạy git/test/build; lệnh khác vẫn hỏi" },
  { mode: "Auto", label: "Tự chạy mọi lệnh", description: "Tự chạy hết (vẫn chặn lệnh nguy hiểm)" },
];

export const APPROVAL_MODE_KEY = "pelko-approval-mode";

export function isApprovalMode(value: unknown): value is ApprovalMode {
  return value === "Ask" || value === "SafeAuto" || value === "Auto";
}

// The mode a new session starts with: the one the buyer chose last when it is still a known mode, else the
// policy's own. A stale or mistyped stored value would otherwise make every start fail.
export function startingApprovalMode(stored: string | null, policyMode: string): string {
  return isApprovalMode(stored) ? stored : policyMode;
}

export function storedApprovalMode(): string | null {
  try {
    return localStorage.getItem(APPROVAL_MODE_KEY);
  } catch {
    return null;
  }
}

const QUOTA_REASONS = new Set(["provider-limited", "seller-quota-exhausted", "seller-cap-reached"]);

// Reasons after which the workspace offers another machine at once.
export const SWITCH_REASONS = new Set([...QUOTA_REASONS, "time-up"]);

export function endReasonNotice(reason: string): { tone: NoticeTone; text: string } {
  if (reason === "budget-reached")
    return {
      tone: "warning",
      text: "Phiên đã dừng vì đã dùng hết 100% số dư ví Credit. Hội thoại & tiến độ đang dở đã được lưu nguyên trạng.",
    };
  if (QUOTA_REASONS.has(reason))
    return {
      tone: "warning",
      text: "Người cho thuê hiện tại đã hết quota token (lượt bị ngắt 0đ). Credit chưa dùng giữ nguyên — mở chọn người cho thuê để làm tiếp.",
    };
  if (reason === "time-up")
    return {
      tone: "warning",
      text: "Phiên đã chạm thời lượng tối đa 120 phút. Ngữ cảnh đang dở đã được lưu — mở chọn máy mới để làm tiếp ngay.",
    };
  if (reason === "idle-timeout")
    return {
      tone: "neutral",
      text: "Phiên tự đóng sau 15 phút nghỉ để tránh giữ máy người bán. Credit chưa dùng đã hoàn lại 100% và ngữ cảnh đang dở vẫn giữ nguyên.",
    };
  return {
    tone: "neutral",
    text: "Phiên đã kết thúc. Ngân sách chưa dùng đã hoàn về ví Credit và ngữ cảnh đang dở đã được lưu.",
  };
}

export function endPanelTitle(reason: string, sellerName: string): string {
  if (reason === "budget-reached") return "Đã dùng hết số dư ví Credit";
  if (reason === "idle-timeout") return "Phiên tạm đóng do nghỉ 15 phút";
  if (reason === "time-up") return "Phiên đã chạm thời lượng tối đa";
  if (QUOTA_REASONS.has(reason)) return `${sellerName} vừa hết quota`;
  return "Phiên làm việc đã kết thúc";
}

// Characters that do not show as themselves: controls (CR, ESC, …), format characters (bidi overrides, embeddings
// and isolates, zero-width characters), lone surrogates, line and paragraph separators, characters ignored by
// default (fillers, variation selectors, tags) and spaces other than the plain one.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]|(?! )\p{Zs}/u;

// The folder a command would run in, as the approval question names it: the agent gives it relative to the project,
// and "." (its default) or an empty one is the project's own folder, said in words.
export const PROJECT_ROOT_WORDS = "thư mục gốc của dự án";
export function approvalFolder(cwd: string): string {
  return /^(\.\/*)?$/.test(cwd) ? PROJECT_ROOT_WORDS : visibleCommand(cwd);
}

// A command or a folder as the buyer approves it: every hidden character made visible as "⟨U+XXXX⟩", so the text
// shown is what will run rather than what it pretends to be. Line breaks and tabs stay as they are.
export function visibleCommand(command: string): string {
  let out = "";
  for (const ch of command) {
    if (ch !== "\n" && ch !== "\t" && HIDDEN.test(ch))
      out += `⟨U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}⟩`;
    else out += ch;
  }
  return out;
}
