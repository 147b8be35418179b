// Why a tool call failed, in the user's words. The workspace answers the agent in the agent's terms (a code such as
// DENIED_BY_USER, then English meant for the agent); the page shows the same failure in Vietnamese. Only the part
// that is data (a path, a number, the system's reason) is carried over; a text of no known form is shown as it is.

// The system's reasons that a failed write or move carries (the C library's texts), in the user's words.
const SYSTEM_REASONS: [string, string][] = [
  ["Permission denied", "không có quyền ghi"],
  ["Operation not permitted", "không được phép"],
  ["Read-only file system", "ổ đĩa chỉ đọc"],
  ["No space left on device", "ổ đĩa đã đầy"],
  ["Disk quota exceeded", "vượt hạn mức ổ đĩa"],
  ["No such file or directory", "không tìm thấy"],
  ["Directory not empty", "thư mục không rỗng"],
  ["Is a directory", "là thư mục"],
  ["Not a directory", "không phải thư mục"],
  ["File exists", "đã tồn tại"],
  ["not a regular file", "không phải file thường"],
  ["File name too long", "tên file quá dài"],
  ["Input/output error", "lỗi đọc ghi ổ đĩa"],
];

function systemReason(text: string): string {
  let out = text;
  for (const [english, words] of SYSTEM_REASONS) out = out.split(english).join(words);
  return out;
}

// A detail after the code, when there is one: ": " and the text.
const detail = (text: string | undefined) => (text ? `: ${text}` : "");

// The forms the workspace answers failures with, first match wins. Each row: the form, and the user's words built
// from what the form captured.
export const TOOL_FAILURES: { code: string; form: RegExp; words: (m: RegExpMatchArray) => string }[] = [
  { code: "DENIED_BY_USER", form: /^DENIED_BY_USER\b/, words: () => "Bạn đã từ chối chạy lệnh này." },
  {
    code: "DENIED_BY_POLICY",
    form: /^DENIED_BY_POLICY: path is outside the project: (.*)$/s,
    words: (m) => `Bị chặn: đường dẫn nằm ngoài dự án: ${m[1]}`,
  },
  {
    code: "DENIED_BY_POLICY",
    form: /^DENIED_BY_POLICY: invalid path: (.*)$/s,
    words: (m) => `Bị chặn: đường dẫn không hợp lệ: ${m[1]}`,
  },
  {
    code: "DENIED_BY_POLICY",
    form: /^DENIED_BY_POLICY: writing this path is not allowed$/,
    words: () => "Bị chặn: chính sách của dự án không cho ghi vào đường dẫn này.",
  },
  {
    code: "DENIED_BY_POLICY",
    form: /^DENIED_BY_POLICY: this file is on the user's secret denylist$/,
    words: () => "Bị chặn: file này nằm trong danh sách file bí mật nên không được đọc.",
  },
  // The command policy's own reasons are already the user's words.
  { code: "DENIED_BY_POLICY", form: /^DENIED_BY_POLICY: (.*)$/s, words: (m) => `Lệnh bị chặn: ${m[1]}` },
  {
    code: "NOT_FOUND",
    form: /^NOT_FOUND(?:: (.*))?$/s,
    words: (m) => `Không tìm thấy file hoặc thư mục${detail(m[1])}`,
  },
  { code: "NOT_A_FILE", form: /^NOT_A_FILE\b/, words: () => "Đây là thư mục, không phải file." },
  { code: "NOT_A_DIRECTORY", form: /^NOT_A_DIRECTORY(?:: (.*))?$/s, words: (m) => `Không phải thư mục${detail(m[1])}` },
  {
    code: "CONFLICT",
    form: /^CONFLICT: file changed since you read it/,
    words: () => "Chưa ghi: file đã thay đổi từ lần AI đọc gần nhất, AI cần đọc lại file.",
  },
  {
    code: "CONFLICT",
    form: /^CONFLICT: file does not exist/,
    words: () => "Chưa ghi: file không còn tồn tại.",
  },
  { code: "CONFLICT", form: /^CONFLICT: destination exists/, words: () => "Chưa di chuyển: nơi đến đã có file hoặc thư mục." },
  { code: "CONFLICT", form: /^CONFLICT\b/, words: () => "Chưa thực hiện: file hoặc thư mục đã khác lúc AI xem." },
  {
    code: "WRITE_FAILED",
    form: /^WRITE_FAILED: the file is not valid (\S+) text/,
    words: (m) => `Chưa sửa: file không phải văn bản ${m[1]} hợp lệ, sửa từng đoạn sẽ làm hỏng file.`,
  },
  {
    code: "WRITE_FAILED",
    form: /^WRITE_FAILED(?:: (.*))?$/s,
    words: (m) => `Không ghi được file${detail(m[1] && systemReason(m[1]))}`,
  },
  { code: "NO_MATCH", form: /^NO_MATCH\b/, words: () => "Chưa sửa: không tìm thấy đoạn cần thay trong file." },
  {
    code: "AMBIGUOUS",
    form: /^AMBIGUOUS: old_string occurs (\d+) times/,
    words: (m) => `Chưa sửa: đoạn cần thay xuất hiện ${m[1]} lần trong file.`,
  },
  { code: "TOO_LARGE", form: /^TOO_LARGE: max 2 MB per write/, words: () => "Chưa ghi: mỗi lần ghi tối đa 2 MB." },
  { code: "TOO_LARGE", form: /^TOO_LARGE\b/, words: () => "Kết quả quá lớn để gửi cho AI." },
  {
    code: "MOVE_FAILED",
    form: /^MOVE_FAILED(?:: (.*))?$/s,
    words: (m) => `Không di chuyển được${detail(m[1] && systemReason(m[1]))}`,
  },
  {
    code: "DELETE_FAILED",
    form: /^DELETE_FAILED(?:: (.*?))?(?: \(only files and empty directories can be deleted\))?$/s,
    words: (m) => `Không xoá được${detail(m[1] && systemReason(m[1]))} (chỉ xoá được file và thư mục rỗng).`,
  },
  { code: "DIFF_UNAVAILABLE", form: /^DIFF_UNAVAILABLE(?:: (.*))?$/s, words: (m) => `Không lấy được diff${detail(m[1])}` },
  {
    code: "SPAWN_FAILED",
    form: /^SPAWN_FAILED(?:: (.*))?$/s,
    words: (m) => `Không khởi chạy được lệnh${detail(m[1] && systemReason(m[1]))}`,
  },
  { code: "TOOL_FAILED", form: /^TOOL_FAILED\b/, words: () => "Công cụ gặp lỗi nội bộ của ứng dụng." },
  { code: "UNKNOWN_TOOL", form: /^UNKNOWN_TOOL(?:: (.*))?$/s, words: (m) => `AI gọi một công cụ không có${detail(m[1])}` },
  {
    code: "INTERRUPTED",
    form: /^INTERRUPTED: the buyer left/,
    words: () => "Lệnh đã bị dừng vì bạn rời phiên.",
  },
  {
    code: "INTERRUPTED",
    form: /^INTERRUPTED: the buyer's app closed/,
    words: () => "Ứng dụng đã đóng khi công cụ này đang chạy; thay đổi có thể mới được thực hiện một phần.",
  },
  { code: "SESSION_ENDED", form: /^SESSION_ENDED\b/, words: () => "Phiên đã kết thúc nên công cụ không chạy." },
  {
    code: "WORKSPACE_UNAVAILABLE",
    form: /^WORKSPACE_UNAVAILABLE\b/,
    words: () => "Dự án của người thuê không trả lời kịp.",
  },
  { code: "invalid glob pattern", form: /^invalid glob pattern$/, words: () => "Mẫu tìm file không hợp lệ." },
  { code: "invalid regex", form: /^invalid regex$/, words: () => "Biểu thức tìm kiếm không hợp lệ." },
  {
    code: "old_string must not be empty",
    form: /^old_string must not be empty$/,
    words: () => "Chưa sửa: đoạn cần thay đang trống.",
  },
];

// The user's words for a failed call's answer (its first line names the failure; a stopped command's exit code and
// output follow on the next ones), or null when the answer is not a failure of a known form (a command's exit code
// and output, shown as they are).
export function toolFailureText(answer: string): string | null {
  const lineEnd = answer.indexOf("\n");
  const first = lineEnd < 0 ? answer : answer.slice(0, lineEnd);
  for (const { form, words } of TOOL_FAILURES) {
    const m = first.match(form);
    if (m) return words(m);
  }
  return null;
}
