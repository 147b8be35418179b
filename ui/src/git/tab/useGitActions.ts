import { useRef } from "react";
import { confirmDialog, promptDialog } from "../../native/dialog";
import type { GitCommand, RunGit } from "../useGitPanel";

// The marker of the branch menu's "+ Tạo nhánh mới…" (no branch can have this name).
export const NEW_BRANCH = "\u0000new-branch";

// The Git tab's actions that ask or take more than one step: commit (and push), the author's identity, the branch,
// discarding a file's changes. The commit message is given (it outlives the tab) and cleared when a commit takes it.
export function useGitActions({
  run,
  git,
  setError,
  branch,
  message,
  setMessage,
}: {
  run: RunGit;
  git: GitCommand;
  setError: (text: string) => void;
  branch: string;
  message: string;
  setMessage: (text: string) => void;
}) {
  const lastPush = useRef(false);

  const commit = (push: boolean, identity?: { authorName: string; authorEmail: string }) => {
    if (message.trim() === "") {
      setError("Nhập nội dung commit trước.");
      return;
    }
    const text = message;
    lastPush.current = push;
    void run(
      push ? "cp" : "commit",
      async () => {
        await git("git_commit", { message: text, autoStageAll: true, ...identity });
        setMessage("");
        if (push) await git("git_push");
      },
      // The workspace reads again what the commit changed: an open diff tab must not offer what is now committed.
      { success: push ? "Đã commit và push lên remote." : "Đã commit thành công.", restored: true },
    );
  };

  // Git knows no author: the name and email go into this repository's own settings, then the commit runs again.
  const setIdentity = async () => {
    const title = "Danh tính Git cho dự án này";
    const name = (await promptDialog("Tên người commit:", { title, placeholder: "VD: Nguyễn Văn An", okLabel: "Tiếp" }))?.trim();
    if (!name) return;
    const email = (
      await promptDialog("Email người commit:", { title, placeholder: "ban@example.com", okLabel: "Lưu & commit lại" })
    )?.trim();
    if (!email) return;
    commit(lastPush.current, { authorName: name, authorEmail: email });
  };

  const chooseBranch = async (value: string) => {
    if (value === NEW_BRANCH) {
      const answer = await promptDialog("Tên nhánh mới:", { placeholder: "feature/ten-nhanh" });
      const name = answer?.trim() ?? "";
      if (name === "") return;
      await run("co", () => git("git_checkout", { branch: name, create: true }), { restored: true });
      return;
    }
    if (value === branch) return;
    await run("co", () => git("git_checkout", { branch: value, create: false }), { restored: true });
  };

  const discard = async (path: string) => {
    if (!(await confirmDialog(`Loại bỏ thay đổi của ${path}?`))) return;
    await run("discard", () => git("git_discard", { path }), { restored: true });
  };

  return { commit, setIdentity, chooseBranch, discard };
}
