import { describe, expect, it } from "vitest";
import { TOOL_FAILURES, toolFailureText } from "../../src/ai/toolFailures";

// Every failure text the workspace answers an agent with, as the native side writes it, and what the user reads.
const CASES: { answer: string; shown: string }[] = [
  { answer: "DENIED_BY_USER: the user declined this command", shown: "Bạn đã từ chối chạy lệnh này." },
  { answer: "DENIED_BY_POLICY: path is outside the project: ../x", shown: "Bị chặn: đường dẫn nằm ngoài dự án: ../x" },
  { answer: "DENIED_BY_POLICY: invalid path: a\u0000b", shown: "Bị chặn: đường dẫn không hợp lệ: a\u0000b" },
  {
    answer: "DENIED_BY_POLICY: writing this path is not allowed",
    shown: "Bị chặn: chính sách của dự án không cho ghi vào đường dẫn này.",
  },
  {
    answer: "DENIED_BY_POLICY: this file is on the user's secret denylist",
    shown: "Bị chặn: file này nằm trong danh sách file bí mật nên không được đọc.",
  },
  { answer: "DENIED_BY_POLICY: lệnh rỗng hoặc quá dài", shown: "Lệnh bị chặn: lệnh rỗng hoặc quá dài" },
  { answer: "DENIED_BY_POLICY: lệnh chứa ký tự NUL", shown: "Lệnh bị chặn: lệnh chứa ký tự NUL" },
  {
    answer: "DENIED_BY_POLICY: lệnh nằm trong danh sách cấm (rm -rf /)",
    shown: "Lệnh bị chặn: lệnh nằm trong danh sách cấm (rm -rf /)",
  },
  { answer: "NOT_FOUND", shown: "Không tìm thấy file hoặc thư mục" },
  { answer: "NOT_FOUND: src/missing.ts", shown: "Không tìm thấy file hoặc thư mục: src/missing.ts" },
  { answer: "NOT_A_FILE: use list_dir for directories", shown: "Đây là thư mục, không phải file." },
  { answer: "NOT_A_DIRECTORY: build", shown: "Không phải thư mục: build" },
  {
    answer: "CONFLICT: file changed since you read it (current sha256 ab12). Re-read it before writing.",
    shown: "Chưa ghi: file đã thay đổi từ lần AI đọc gần nhất, AI cần đọc lại file.",
  },
  {
    answer: "CONFLICT: file changed since you read it (current sha256 ab12). Re-read it.",
    shown: "Chưa ghi: file đã thay đổi từ lần AI đọc gần nhất, AI cần đọc lại file.",
  },
  {
    answer: 'CONFLICT: file does not exist; pass expected_sha256 = "" to create it',
    shown: "Chưa ghi: file không còn tồn tại.",
  },
  { answer: "CONFLICT: destination exists", shown: "Chưa di chuyển: nơi đến đã có file hoặc thư mục." },
  { answer: "CONFLICT: index moved", shown: "Chưa thực hiện: file hoặc thư mục đã khác lúc AI xem." },
  { answer: "WRITE_FAILED: Permission denied", shown: "Không ghi được file: không có quyền ghi" },
  { answer: "WRITE_FAILED: Read-only file system", shown: "Không ghi được file: ổ đĩa chỉ đọc" },
  { answer: "WRITE_FAILED: No space left on device", shown: "Không ghi được file: ổ đĩa đã đầy" },
  { answer: "WRITE_FAILED: not a regular file", shown: "Không ghi được file: không phải file thường" },
  {
    answer: "WRITE_FAILED: the file is not valid UTF-8 text; edit_file would damage it (use write_file to replace it)",
    shown: "Chưa sửa: file không phải văn bản UTF-8 hợp lệ, sửa từng đoạn sẽ làm hỏng file.",
  },
  { answer: "NO_MATCH: old_string not found; re-read the file", shown: "Chưa sửa: không tìm thấy đoạn cần thay trong file." },
  {
    answer: "AMBIGUOUS: old_string occurs 3 times; add context or set replace_all",
    shown: "Chưa sửa: đoạn cần thay xuất hiện 3 lần trong file.",
  },
  { answer: "TOO_LARGE: max 2 MB per write", shown: "Chưa ghi: mỗi lần ghi tối đa 2 MB." },
  {
    answer:
      "TOO_LARGE: the tool's result is 12000000 bytes, more than an agent can receive in one answer (about 10 MB); ask for a smaller part",
    shown: "Kết quả quá lớn để gửi cho AI.",
  },
  { answer: "MOVE_FAILED: Permission denied", shown: "Không di chuyển được: không có quyền ghi" },
  {
    answer: "DELETE_FAILED: Directory not empty (only files and empty directories can be deleted)",
    shown: "Không xoá được: thư mục không rỗng (chỉ xoá được file và thư mục rỗng).",
  },
  { answer: "DIFF_UNAVAILABLE: git failed", shown: "Không lấy được diff: git failed" },
  { answer: "SPAWN_FAILED", shown: "Không khởi chạy được lệnh" },
  { answer: "SPAWN_FAILED: No such file or directory", shown: "Không khởi chạy được lệnh: không tìm thấy" },
  { answer: "TOOL_FAILED: internal error", shown: "Công cụ gặp lỗi nội bộ của ứng dụng." },
  { answer: "UNKNOWN_TOOL: format_disk", shown: "AI gọi một công cụ không có: format_disk" },
  {
    answer: "INTERRUPTED: the buyer left the session while this command ran, and it was stopped\nexit_code: -1\npartial\n",
    shown: "Lệnh đã bị dừng vì bạn rời phiên.",
  },
  {
    answer:
      "INTERRUPTED: the buyer's app closed while this call ran; it may have taken effect in part, so check the project before doing it again",
    shown: "Ứng dụng đã đóng khi công cụ này đang chạy; thay đổi có thể mới được thực hiện một phần.",
  },
  { answer: "SESSION_ENDED: the buyer has ended this session", shown: "Phiên đã kết thúc nên công cụ không chạy." },
  { answer: "SESSION_ENDED", shown: "Phiên đã kết thúc nên công cụ không chạy." },
  {
    answer: "WORKSPACE_UNAVAILABLE: the user's workspace did not respond in time.",
    shown: "Dự án của người thuê không trả lời kịp.",
  },
  { answer: "invalid glob pattern", shown: "Mẫu tìm file không hợp lệ." },
  { answer: "invalid regex", shown: "Biểu thức tìm kiếm không hợp lệ." },
  { answer: "old_string must not be empty", shown: "Chưa sửa: đoạn cần thay đang trống." },
];

describe("a failed tool call in the user's words", () => {
  it.each(CASES)("$answer", ({ answer, shown }) => {
    expect(toolFailureText(answer)).toBe(shown);
  });

  it("has a case for every form it knows", () => {
    const covered = new Set(CASES.flatMap(({ answer }) => TOOL_FAILURES.filter(({ form }) => form.test(answer.split("\n")[0])).slice(0, 1)));
    expect(TOOL_FAILURES.filter((row) => !covered.has(row)).map((row) => String(row.form))).toEqual([]);
  });

  it.each([
    { name: "a command's exit code and output", answer: "exit_code: 1\nnpm ERR! missing script\n" },
    { name: "a command that timed out", answer: "exit_code: TIMEOUT\nbefore\n" },
    { name: "a code named further into the text", answer: "exit_code: 2\nDENIED_BY_USER: printed by the command" },
    { name: "an empty answer", answer: "" },
  ])("leaves what is not a failure of a known form as it is: $name", ({ answer }) => {
    expect(toolFailureText(answer)).toBeNull();
  });
});
