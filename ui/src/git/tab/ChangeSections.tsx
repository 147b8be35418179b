import { Minus, Plus, Undo2 } from "lucide-react";
import type { ReactNode } from "react";
import { Spinner } from "../../kit";
import { ChangeRow, IconButton } from "../ChangeRow";
import { SectionTitle } from "../panelParts";
import type { DiffTarget, GitStatus } from "../types";
import type { BusyKey, GitCommand, RunGit } from "../useGitPanel";

// The staged files (each can be unstaged) and the other changes (each can be discarded or staged); a row opens
// its diff.
export function ChangeSections({
  root,
  status,
  busy,
  run,
  git,
  onDiscard,
  onOpenDiff,
}: {
  root: string;
  status: GitStatus;
  busy: BusyKey | null;
  run: RunGit;
  git: GitCommand;
  onDiscard: (path: string) => void;
  onOpenDiff: (target: DiffTarget) => void;
}) {
  const locked = busy !== null;
  const spin = (key: BusyKey, icon: ReactNode) => (busy === key ? <Spinner size={13} /> : icon);
  return (
    <>
      {status.staged.length > 0 && (
        <>
          <SectionTitle
            action={
              <IconButton
                title="Unstage tất cả"
                disabled={locked}
                onClick={() => void run("unstage-all", () => git("git_unstage", { paths: [] }))}
              >
                {spin("unstage-all", <Minus size={14} aria-hidden />)}
              </IconButton>
            }
          >
            Đã stage ({status.staged.length})
          </SectionTitle>
          <ul aria-label="Đã stage">
            {status.staged.map((c) => (
              <ChangeRow
                key={c.path}
                change={c}
                onOpen={() => onOpenDiff({ path: c.path, gitRoot: root, staged: true })}
                actions={
                  <IconButton
                    title="Unstage"
                    disabled={locked}
                    onClick={() => void run("unstage", () => git("git_unstage", { paths: [c.path] }))}
                  >
                    <Minus size={14} aria-hidden />
                  </IconButton>
                }
              />
            ))}
          </ul>
        </>
      )}

      <SectionTitle
        action={
          status.changes.length > 0 && (
            <IconButton
              title="Stage tất cả"
              disabled={locked}
              onClick={() => void run("stage-all", () => git("git_stage", { paths: [] }))}
            >
              {spin("stage-all", <Plus size={14} aria-hidden />)}
            </IconButton>
          )
        }
      >
        Thay đổi ({status.changes.length})
      </SectionTitle>
      {status.changes.length === 0 ? (
        <p className="px-1.5 text-xs text-faint">Không có thay đổi chưa stage.</p>
      ) : (
        <ul aria-label="Thay đổi">
          {status.changes.map((c) => (
            <ChangeRow
              key={c.path}
              change={c}
              onOpen={() => onOpenDiff({ path: c.path, gitRoot: root, staged: false })}
              actions={
                <>
                  <IconButton title="Loại bỏ thay đổi" disabled={locked} onClick={() => onDiscard(c.path)}>
                    <Undo2 size={13} aria-hidden />
                  </IconButton>
                  <IconButton
                    title="Stage (+)"
                    disabled={locked}
                    onClick={() => void run("stage", () => git("git_stage", { paths: [c.path] }))}
                  >
                    <Plus size={14} aria-hidden />
                  </IconButton>
                </>
              }
            />
          ))}
        </ul>
      )}
      {(busy === "stage" || busy === "unstage" || busy === "discard") && (
        <div className="flex justify-center py-1 text-muted">
          <Spinner size={14} />
        </div>
      )}
    </>
  );
}
