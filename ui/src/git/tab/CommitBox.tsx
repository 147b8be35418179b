import { Button, isActingEnter, TextArea } from "../../kit";
import type { GitStatus } from "../types";
import type { BusyKey, GitCommand, RunGit } from "../useGitPanel";

// The commit message with "Commit" and "Commit & Push" (or "Push (n)" when only commits wait); Ctrl+Enter commits.
export function CommitBox({
  status,
  busy,
  message,
  onMessage,
  onCommit,
  run,
  git,
}: {
  status: GitStatus;
  busy: BusyKey | null;
  message: string;
  onMessage: (text: string) => void;
  onCommit: (push: boolean) => void;
  run: RunGit;
  git: GitCommand;
}) {
  const locked = busy !== null;
  const hasFiles = status.staged.length + status.changes.length > 0;
  return (
    <div className="space-y-1.5 px-1 pt-2">
      <TextArea
        aria-label="Nội dung commit"
        rows={2}
        value={message}
        placeholder="Nội dung commit (Ctrl+Enter)…"
        onChange={(e) => onMessage(e.target.value)}
        onKeyDown={(e) => {
          if (isActingEnter(e) && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            if (!locked && hasFiles) onCommit(false);
          }
        }}
        className="resize-none text-xs"
      />
      <div className="flex gap-1.5">
        <Button size="sm" className="flex-1" loading={busy === "commit"} disabled={locked || !hasFiles} onClick={() => onCommit(false)}>
          Commit
        </Button>
        <Button
          size="sm"
          variant="secondary"
          className="flex-1"
          loading={busy === "cp"}
          disabled={locked || !status.hasRemote || (!hasFiles && status.ahead === 0)}
          onClick={() => (hasFiles ? onCommit(true) : void run("cp", () => git("git_push"), { success: "Đã push lên remote." }))}
        >
          {hasFiles ? "Commit & Push" : `Push (${status.ahead})`}
        </Button>
      </div>
      {!status.hasRemote && <p className="text-[11px] text-faint">Chưa có remote (origin) để push.</p>}
    </div>
  );
}
