import {
  ArrowDown,
  ArrowUp,
  ChevronDown,
  ChevronRight,
  GitBranch,
  Minus,
  Plus,
  RefreshCw,
  Undo2,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useLatest } from "../hooks/useLatest";
import { Button, Callout, cx, isActingEnter, Skeleton, Spinner, TextArea } from "../kit";
import { confirmDialog, promptDialog } from "../native/dialog";
import { invokeCommand } from "../native/invoke";
import { ChangeRow, IconButton } from "./ChangeRow";
import { CheckpointDialog } from "./CheckpointDialog";
import { gitFailure, panelMessage, type GitFailure } from "./failures";
import {
  checkpointLabel,
  checkpointTime,
  readChanges,
  readCheckpoints,
  readStatus,
  type CheckpointEntry,
  type DiffTarget,
  type FileChange,
  type GitStatus,
} from "./types";

// The "changes" activity: the project's Git and the AI session's checkpoints.
export interface GitCheckpointsPanelProps {
  root: string;
  live: boolean;
  version: number;
  onChangeCount: (count: number) => void;
  onOpenDiff: (target: DiffTarget) => void;
  onRestored: () => void;
}

type BusyKey = "init" | "co" | "pull" | "push" | "commit" | "cp" | "stage" | "stage-all" | "unstage" | "unstage-all" | "discard";

const NEW_BRANCH = "\u0000new-branch";
const MAX_CHECKPOINTS = 30;

export function GitCheckpointsPanel({ root, live, version, onChangeCount, onOpenDiff, onRestored }: GitCheckpointsPanelProps) {
  const [tab, setTab] = useState<"git" | "ai">("git");
  const [status, setStatus] = useState<GitStatus | null>(null);
  const [aiChanges, setAiChanges] = useState<FileChange[]>([]);
  const [checkpoints, setCheckpoints] = useState<CheckpointEntry[]>([]);
  const [openCheckpoint, setOpenCheckpoint] = useState<CheckpointEntry | null>(null);
  const [failure, setFailure] = useState<GitFailure | null>(null);
  const setError = useCallback((text: string) => setFailure(text ? panelMessage(text) : null), []);
  const [success, setSuccess] = useState("");
  const [busy, setBusy] = useState<BusyKey | null>(null);
  const busyRef = useRef(false);
  const statusCalls = useLatest();
  const aiCalls = useLatest();
  const countRef = useRef(onChangeCount);
  countRef.current = onChangeCount;

  // Reads the status; a failure is thrown to the caller.
  const refresh = useCallback(async () => {
    const answer = await statusCalls.run(() => invokeCommand("git_status", { root }));
    if (!answer.current) return;
    const next = readStatus(answer.value);
    setStatus(next);
    countRef.current(next.isRepo ? next.staged.length + next.changes.length : 0);
    if (next.error !== "") setError(next.error);
  }, [root, statusCalls, setError]);

  useEffect(() => {
    refresh().catch((e) => setFailure(gitFailure(e)));
  }, [refresh, version]);

  useEffect(() => {
    if (!live) {
      aiCalls.drop();
      setAiChanges([]);
      setCheckpoints([]);
      return;
    }
    const isLatest = aiCalls.begin();
    invokeCommand("buyer_changes").then(
      (v) => isLatest() && setAiChanges(readChanges(v)),
      () => isLatest() && setAiChanges([]),
    );
    invokeCommand("buyer_checkpoints").then(
      (v) => isLatest() && setCheckpoints(readCheckpoints(v)),
      () => isLatest() && setCheckpoints([]),
    );
  }, [live, version, aiCalls]);

  const run = async (key: BusyKey, action: () => Promise<unknown>, options: { success?: string; restored?: boolean } = {}) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(key);
    setError("");
    setSuccess("");
    try {
      await action();
      await refresh();
      if (options.success) setSuccess(options.success);
      if (options.restored) onRestored();
    } catch (e) {
      setFailure(gitFailure(e));
    } finally {
      busyRef.current = false;
      setBusy(null);
    }
  };

  const git = (name: string, args: Record<string, unknown> = {}) => invokeCommand(name, { root, ...args });

  const aiCount = live ? aiChanges.length : 0;
  const gitCount = status?.isRepo ? status.staged.length + status.changes.length : 0;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div role="tablist" aria-label="Thay đổi" className="flex shrink-0 border-b border-border px-2">
        <TabButton selected={tab === "git"} onClick={() => setTab("git")} count={gitCount}>
          Git
        </TabButton>
        <TabButton selected={tab === "ai"} onClick={() => setTab("ai")} count={aiCount}>
          Điểm AI
        </TabButton>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-2">
        {tab === "git" ? (
          <GitTab
            root={root}
            status={status}
            failure={failure}
            success={success}
            busy={busy}
            run={run}
            git={git}
            setError={setError}
            onOpenDiff={onOpenDiff}
            onRefresh={() => {
              setError("");
              setSuccess("");
              refresh().catch((e) => setFailure(gitFailure(e)));
            }}
          />
        ) : (
          <AiTab
            live={live}
            changes={aiChanges}
            checkpoints={checkpoints}
            onOpenDiff={onOpenDiff}
            onOpenCheckpoint={setOpenCheckpoint}
          />
        )}
      </div>
      {openCheckpoint && (
        <CheckpointDialog
          checkpoint={openCheckpoint}
          onClose={() => setOpenCheckpoint(null)}
          onOpenDiff={(target) => {
            setOpenCheckpoint(null);
            onOpenDiff(target);
          }}
          onRestored={() => {
            setOpenCheckpoint(null);
            onRestored();
          }}
        />
      )}
    </div>
  );
}

function TabButton({ selected, onClick, count, children }: { selected: boolean; onClick: () => void; count: number; children: ReactNode }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      onClick={onClick}
      className={cx(
        "-mb-px flex h-9 items-center gap-1.5 border-b-2 px-3 text-xs font-semibold",
        selected ? "border-accent text-fg" : "border-transparent text-muted hover:text-fg",
      )}
    >
      {children}
      {count > 0 && (
        <span className="rounded-full bg-accent-soft px-1.5 text-[10px] leading-4 font-bold text-accent">{count}</span>
      )}
    </button>
  );
}

// A failure: the sentence, git's own text under it in small monospace, and what the caller adds.
function FailureCallout({ failure, className, children }: { failure: GitFailure; className?: string; children?: ReactNode }) {
  return (
    <Callout tone="danger" className={className}>
      <span className="break-words whitespace-pre-wrap">{failure.text}</span>
      {failure.detail && (
        <pre className="selectable mt-1.5 max-h-40 overflow-auto font-mono text-[11px] break-words whitespace-pre-wrap">
          {failure.detail}
        </pre>
      )}
      {children}
    </Callout>
  );
}

function SectionTitle({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="mt-3 mb-1 flex h-6 items-center justify-between px-1">
      <h3 className="text-[11px] font-semibold tracking-wide text-muted uppercase">{children}</h3>
      {action}
    </div>
  );
}

interface GitTabProps {
  root: string;
  status: GitStatus | null;
  failure: GitFailure | null;
  success: string;
  busy: BusyKey | null;
  run: (key: BusyKey, action: () => Promise<unknown>, options?: { success?: string; restored?: boolean }) => Promise<void>;
  git: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  setError: (text: string) => void;
  onOpenDiff: (target: DiffTarget) => void;
  onRefresh: () => void;
}

function GitTab({ root, status, failure, success, busy, run, git, setError, onOpenDiff, onRefresh }: GitTabProps) {
  const [message, setMessage] = useState("");
  const [commitsOpen, setCommitsOpen] = useState(false);
  const lastPush = useRef(false);
  const spin = (key: BusyKey, icon: ReactNode) => (busy === key ? <Spinner size={13} /> : icon);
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

  const hasFiles = status.staged.length + status.changes.length > 0;
  const branches = status.branches.length > 0 ? status.branches : [status.branch || "main"];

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
    if (value === status.branch) return;
    await run("co", () => git("git_checkout", { branch: value, create: false }), { restored: true });
  };

  const discard = async (path: string) => {
    if (!(await confirmDialog(`Loại bỏ thay đổi của ${path}?`))) return;
    await run("discard", () => git("git_discard", { path }), { restored: true });
  };

  return (
    <div className="space-y-1">
      <div className="flex items-center gap-1 px-1">
        <GitBranch size={14} aria-hidden className="shrink-0 text-muted" />
        <select
          aria-label="Nhánh"
          value={status.branch || branches[0]}
          disabled={locked}
          onChange={(e) => void chooseBranch(e.target.value)}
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

      {failure && (
        <FailureCallout failure={failure} className="mx-1 mt-2 px-2.5 py-2 text-xs">
          {failure.code === "GIT_NO_IDENTITY" && (
            <Button size="sm" variant="outline" className="mt-2 h-7" disabled={locked} onClick={() => void setIdentity()}>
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

      <div className="space-y-1.5 px-1 pt-2">
        <TextArea
          aria-label="Nội dung commit"
          rows={2}
          value={message}
          placeholder="Nội dung commit (Ctrl+Enter)…"
          onChange={(e) => setMessage(e.target.value)}
          onKeyDown={(e) => {
            if (isActingEnter(e) && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              if (!locked && hasFiles) commit(false);
            }
          }}
          className="resize-none text-xs"
        />
        <div className="flex gap-1.5">
          <Button size="sm" className="flex-1" loading={busy === "commit"} disabled={locked || !hasFiles} onClick={() => commit(false)}>
            Commit
          </Button>
          <Button
            size="sm"
            variant="secondary"
            className="flex-1"
            loading={busy === "cp"}
            disabled={locked || !status.hasRemote || (!hasFiles && status.ahead === 0)}
            onClick={() =>
              hasFiles ? commit(true) : void run("cp", () => git("git_push"), { success: "Đã push lên remote." })
            }
          >
            {hasFiles ? "Commit & Push" : `Push (${status.ahead})`}
          </Button>
        </div>
        {!status.hasRemote && <p className="text-[11px] text-faint">Chưa có remote (origin) để push.</p>}
      </div>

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
                  <IconButton title="Loại bỏ thay đổi" disabled={locked} onClick={() => void discard(c.path)}>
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

      {status.recentCommits.length > 0 && (
        <div className="pt-2">
          <button
            type="button"
            aria-expanded={commitsOpen}
            onClick={() => setCommitsOpen((o) => !o)}
            className="flex h-7 w-full items-center gap-1 px-1 text-[11px] font-semibold tracking-wide text-muted uppercase hover:text-fg"
          >
            {commitsOpen ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
            Commits gần đây ({status.recentCommits.length})
          </button>
          {commitsOpen && (
            <ul className="space-y-1.5 px-1.5">
              {status.recentCommits.map((c) => (
                <li key={c.hash || `${c.shortHash}${c.at}`} className="text-xs">
                  <p className="truncate text-fg" title={c.message}>
                    {c.message}
                  </p>
                  <p className="truncate font-mono text-[11px] text-faint">
                    {c.shortHash} · {c.author} · {c.at}
                  </p>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

function AiTab({
  live,
  changes,
  checkpoints,
  onOpenDiff,
  onOpenCheckpoint,
}: {
  live: boolean;
  changes: FileChange[];
  checkpoints: CheckpointEntry[];
  onOpenDiff: (target: DiffTarget) => void;
  onOpenCheckpoint: (c: CheckpointEntry) => void;
}) {
  if (!live) {
    return (
      <p className="p-2 text-xs leading-5 text-muted">
        Điểm khôi phục tự động (shadow-git) được tạo mỗi lượt khi AI đang kết nối để bạn hoàn tác nhanh nếu AI sửa nhầm.
      </p>
    );
  }
  return (
    <div>
      <SectionTitle>File AI đã sửa ({changes.length})</SectionTitle>
      {changes.length === 0 ? (
        <p className="px-1.5 text-xs text-faint">Chưa có thay đổi.</p>
      ) : (
        <ul aria-label="File AI đã sửa">
          {changes.map((c) => (
            <ChangeRow key={c.path} change={c} onOpen={() => onOpenDiff({ path: c.path })} />
          ))}
        </ul>
      )}
      <SectionTitle>Điểm khôi phục code</SectionTitle>
      <p className="px-1.5 pb-1 text-[11px] text-faint">Bản chụp file dự án – bấm để xem khác biệt hoặc khôi phục.</p>
      <ul aria-label="Điểm khôi phục code">
        {checkpoints.slice(0, MAX_CHECKPOINTS).map((c, i) => (
          <li key={c.id}>
            <button
              type="button"
              onClick={() => onOpenCheckpoint(c)}
              className="flex h-7 w-full items-center gap-2 rounded px-1.5 text-left text-xs hover:bg-bg-subtle"
            >
              <span aria-hidden className={cx("size-2 shrink-0 rounded-full", i === 0 ? "bg-accent" : "bg-border-strong")} />
              <span className="min-w-0 flex-1 truncate text-fg">{checkpointLabel(c.label)}</span>
              <span className="shrink-0 font-mono text-[11px] text-faint">{checkpointTime(c.at)}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
