import { ArrowDown, ArrowUp, GitBranch, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { Spinner } from "../../kit";
import { IconButton } from "../ChangeRow";
import type { GitStatus } from "../types";
import type { BusyKey, GitCommand, RunGit } from "../useGitPanel";
import { NEW_BRANCH } from "./useGitActions";

// The branch menu (with "+ Tạo nhánh mới…"), pull, push and refresh.
export function BranchBar({
  status,
  busy,
  run,
  git,
  onChooseBranch,
  onRefresh,
}: {
  status: GitStatus;
  busy: BusyKey | null;
  run: RunGit;
  git: GitCommand;
  onChooseBranch: (value: string) => void;
  onRefresh: () => void;
}) {
  const locked = busy !== null;
  const spin = (key: BusyKey, icon: ReactNode) => (busy === key ? <Spinner size={13} /> : icon);
  const branches = status.branches.length > 0 ? status.branches : [status.branch || "main"];
  return (
    <div className="flex items-center gap-1 px-1">
      <GitBranch size={14} aria-hidden className="shrink-0 text-muted" />
      <select
        aria-label="Nhánh"
        value={status.branch || branches[0]}
        disabled={locked}
        onChange={(e) => onChooseBranch(e.target.value)}
        className="h-7 min-w-0 flex-1 rounded border border-border bg-surface px-1.5 text-xs text-fg outline-none focus:border-accent disabled:opacity-60"
      >
        {branches.map((b) => (
          <option key={b} value={b}>
            {b}
          </option>
        ))}
        <option value={NEW_BRANCH}>+ Tạo nhánh mới…</option>
      </select>
      {busy === "co" && <Spinner size={13} />}
      <IconButton
        title="Pull (kéo code về)"
        disabled={locked || !status.hasRemote}
        onClick={() => void run("pull", () => git("git_pull"), { success: "Đã pull về mới nhất.", restored: true })}
      >
        {spin("pull", <ArrowDown size={14} aria-hidden />)}
        {status.behind > 0 && <span>{status.behind}</span>}
      </IconButton>
      <IconButton
        title="Push lên remote"
        disabled={locked || !status.hasRemote}
        onClick={() => void run("push", () => git("git_push"), { success: "Đã push lên remote." })}
      >
        {spin("push", <ArrowUp size={14} aria-hidden />)}
        {status.ahead > 0 && <span>{status.ahead}</span>}
      </IconButton>
      <IconButton title="Làm mới Git status" disabled={locked} onClick={onRefresh}>
        <RefreshCw size={13} aria-hidden />
      </IconButton>
    </div>
  );
}
