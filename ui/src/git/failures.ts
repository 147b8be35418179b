import { toCommandError } from "../native/invoke";

// The git failures the native side recognises ("<CODE>|<git's own text>"), each with the sentence shown above
// git's text.
export const GIT_FAILURE_TEXT: Record<string, string> = {
  GIT_NO_IDENTITY: "Git chưa biết tên và email người commit trên máy này nên chưa commit được.",
  GIT_NOTHING_TO_COMMIT: "Không có thay đổi nào để commit.",
  GIT_PUSH_REJECTED:
    "Remote đã có commit mới mà máy bạn chưa có nên push bị từ chối. Hãy pull về trước rồi push lại.",
  GIT_PULL_CONFLICT:
    "Pull bị xung đột: cùng một chỗ đã bị sửa ở cả hai phía. Hãy sửa các file bị đánh dấu xung đột rồi commit.",
  GIT_PULL_DIVERGED:
    "Nhánh này và remote đều có commit riêng nên Git chưa biết gộp theo cách nào. Hãy chọn merge hoặc rebase trong Terminal rồi pull lại.",
  GIT_LOCAL_CHANGES:
    "Pull sẽ ghi đè thay đổi chưa commit của bạn. Hãy commit hoặc cất (stash) các thay đổi đó trước rồi pull lại.",
  GIT_NO_UPSTREAM:
    "Nhánh hiện tại chưa gắn với nhánh nào trên remote. Hãy push nhánh này lên trước (push sẽ tự gắn) rồi pull.",
};

// A failure as the Git panel shows it: the sentence, git's own text under it (empty when there is none or it is
// the sentence itself), and the code of a known failure.
export interface GitFailure {
  text: string;
  detail: string;
  code: string | null;
}

export function gitFailure(error: unknown): GitFailure {
  const e = toCommandError(error);
  if (Object.prototype.hasOwnProperty.call(GIT_FAILURE_TEXT, e.code))
    return { text: GIT_FAILURE_TEXT[e.code], detail: e.message.trim(), code: e.code };
  return { text: e.message, detail: "", code: null };
}

// A plain message of the panel's own.
export function panelMessage(text: string): GitFailure {
  return { text, detail: "", code: null };
}
