import { useState } from "react";
import { Button, Callout, Skeleton } from "../../kit";
import type { GitFailure } from "../failures";
import { FailureCallout } from "../panelParts";
import type { DiffTarget, GitStatus } from "../types";
import type { BusyKey, GitCommand, RunGit } from "../useGitPanel";
import { BranchBar } from "./BranchBar";
import { ChangeSections } from "./ChangeSections";
import { CommitBox } from "./CommitBox";
import { RecentCommits } from "./RecentCommits";
import { useGitActions } from "./useGitActions";

export interface GitTabProps {
  root: string;
  status: GitStatus | null;
  failure: GitFailure | null;
  success: string;
  busy: BusyKey | null;
  run: RunGit;
  git: GitCommand;
  setError: (text: string) => void;
  // The commit message, held above the tab so that it outlives it.
  message: string;
  onMessage: (text: string) => void;
  onOpenDiff: (target: DiffTarget) => void;
  onRefresh: () => void;
}

// The "Git" tab: placeholders until the status is read, "git init" for a folder without a repository, otherwise the
// branch, the last message, the commit box, the changes and the recent commits.
export function GitTab(props: GitTabProps) {
  const { root, status, failure, success, busy, run, git, setError, message, onMessage, onOpenDiff, onRefresh } = props;
  const actions = useGitActions({ run, git, setError, branch: status?.branch ?? "", message, setMessage: onMessage });
  const [commitsOpen, setCommitsOpen] = useState(false);
  const locked = busy !== null;

  if (!status) {
    return (
      <div className="space-y-2 p-1">
        {failure && <FailureCallout failure={failure} />}
        <Skeleton className="h-8 w-full" />
        <Skeleton className="h-16 w-full" />
        <Skeleton className="h-4 w-2/3" />
      </div>
    );
  }

  if (!status.isRepo) {
    return (
      <div className="space-y-3 p-1">
        {failure && <FailureCallout failure={failure} />}
        <p className="text-sm text-muted">Thư mục này chưa khởi tạo Git repository.</p>
        <Button size="sm" loading={busy === "init"} disabled={locked} onClick={() => void run("init", () => git("git_init"))}>
          Khởi tạo Git (git init)
        </Button>
      </div>
    );
  }

  return (
    <div className="space-y-1">
      <BranchBar status={status} busy={busy} run={run} git={git} onChooseBranch={(v) => void actions.chooseBranch(v)} onRefresh={onRefresh} />

      {failure && (
        <FailureCallout failure={failure} className="mx-1 mt-2 px-2.5 py-2 text-xs">
          {failure.code === "GIT_NO_IDENTITY" && (
            <Button size="sm" variant="outline" className="mt-2 h-7" disabled={locked} onClick={() => void actions.setIdentity()}>
              Đặt tên & email cho dự án này
            </Button>
          )}
        </FailureCallout>
      )}
      {success && (
        <Callout tone="success" className="mx-1 mt-2 px-2.5 py-2 text-xs">
          {success}
        </Callout>
      )}

      <CommitBox status={status} busy={busy} message={message} onMessage={onMessage} onCommit={actions.commit} run={run} git={git} />

      <ChangeSections
        root={root}
        status={status}
        busy={busy}
        run={run}
        git={git}
        onDiscard={(path) => void actions.discard(path)}
        onOpenDiff={onOpenDiff}
      />

      {status.recentCommits.length > 0 && (
        <RecentCommits commits={status.recentCommits} open={commitsOpen} onToggle={() => setCommitsOpen((o) => !o)} />
      )}
    </div>
  );
}
