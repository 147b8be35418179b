import { Minus, Plus, Undo2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatest } from "../hooks/useLatest";
import { Badge, Button, Callout, cx, Skeleton } from "../kit";
import { confirmDialog } from "../native/dialog";
import { errorText, invokeCommand } from "../native/invoke";
import { collapseRows, COLLAPSE_OVER, diffRows, type DiffRow } from "./diffRows";
import { readFileDiff, type DiffTarget, type FileDiff } from "./types";
import { VirtualRows } from "./VirtualRows";

// A diff tab's content. onChanged: a stage, unstage, discard or revert changed files.
export interface DiffViewProps extends DiffTarget {
  root: string;
  version: number;
  onChanged: () => void;
}

const ROW_HEIGHT = 20;

type Loaded = { state: "loading" } | { state: "error"; message: string } | { state: "ready"; diff: FileDiff };

export function DiffView({ root: _root, version, onChanged, path, commit, label, gitRoot, staged }: DiffViewProps) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [collapsed, setCollapsed] = useState(true);
  const [acting, setActing] = useState(false);
  const [actionError, setActionError] = useState("");
  const actingRef = useRef(false);
  const calls = useLatest();
  const isGit = gitRoot !== undefined && gitRoot !== "";
  const checkpoint = commit ?? null;

  // A new target shows the skeleton; a reload of the same one (a version bump) keeps the diff until it answers.
  const target = JSON.stringify([isGit, gitRoot, path, staged === true, checkpoint]);
  const [shownTarget, setShownTarget] = useState(target);
  if (shownTarget !== target) {
    setShownTarget(target);
    setLoaded({ state: "loading" });
  }

  useEffect(() => {
    const load = isGit
      ? () => invokeCommand("git_diff", { root: gitRoot, path, staged: staged === true })
      : () => invokeCommand("buyer_file_diff", { path, commit: checkpoint });
    calls.run(load).then(
      (answer) => {
        if (answer.current) setLoaded({ state: "ready", diff: readFileDiff(answer.value) });
      },
      (e) => setLoaded({ state: "error", message: errorText(e) }),
    );
  }, [calls, isGit, gitRoot, path, staged, checkpoint, version]);

  const diff = loaded.state === "ready" ? loaded.diff : null;
  const result = useMemo(() => (diff ? diffRows(diff.before, diff.after) : null), [diff]);
  const rows: DiffRow[] = useMemo(() => {
    if (!result) return [];
    return collapsed ? collapseRows(result.rows) : result.rows;
  }, [result, collapsed]);

  const act = async (question: string | null, action: () => Promise<unknown>) => {
    if (actingRef.current) return;
    if (question !== null && !(await confirmDialog(question))) return;
    actingRef.current = true;
    setActing(true);
    setActionError("");
    try {
      await action();
      onChanged();
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      actingRef.current = false;
      setActing(false);
    }
  };

  if (loaded.state === "error") {
    return (
      <div className="p-4">
        <Callout tone="warning">{loaded.message}</Callout>
      </div>
    );
  }

  const title = isGit
    ? staged
      ? "Git · Đã stage (so với HEAD)"
      : "Git · Thay đổi chưa commit"
    : label
      ? `So với “${label}”`
      : "Thay đổi trong phiên AI";
  // A Git tab whose two sides became the same (committed, staged, unstaged or discarded meanwhile) has nothing
  // left to act on.
  const settled = isGit && diff !== null && !diff.reason && diff.before === diff.after;
  const actions: { label: string; icon: ReactNode; primary?: boolean; question: string | null; run: () => Promise<unknown> }[] =
    settled
      ? []
      : isGit && !staged
      ? [
          {
            label: "Loại bỏ thay đổi",
            icon: <Undo2 size={13} aria-hidden />,
            // Git names a folder it has not looked into by its path and a "/": discarding it deletes the folder.
            question: path.endsWith("/")
              ? `Xóa thư mục ${path} cùng mọi file bên trong? Git chưa theo dõi chúng nên không thể khôi phục.`
              : `Loại bỏ mọi thay đổi chưa stage của ${path}?`,
            run: () => invokeCommand("git_discard", { root: gitRoot, path }),
          },
          {
            label: "Stage (+)",
            icon: <Plus size={13} aria-hidden />,
            primary: true,
            question: null,
            run: () => invokeCommand("git_stage", { root: gitRoot, paths: [path] }),
          },
        ]
      : isGit
        ? [
            {
              label: "Unstage",
              icon: <Minus size={13} aria-hidden />,
              question: null,
              run: () => invokeCommand("git_unstage", { root: gitRoot, paths: [path] }),
            },
          ]
        : [
            {
              label: label ? "Khôi phục file này" : "Hoàn tác file",
              icon: <Undo2 size={13} aria-hidden />,
              question: label ? `Đưa ${path} về như lúc "${label}"?` : `Hoàn tác mọi thay đổi của ${path} trong phiên này?`,
              run: () => invokeCommand("buyer_revert_file", { path, commit: checkpoint }),
            },
          ];
  const changed = result !== null && result.added + result.removed > 0;
  const canCollapse = result !== null && result.rows.length > COLLAPSE_OVER && changed;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex min-h-10 shrink-0 flex-wrap items-center gap-2 border-b border-border px-3 py-1.5 text-xs">
        <span className="font-mono font-medium text-fg">{path}</span>
        <span className="text-muted">{title}</span>
        {result && result.added > 0 && <span className="font-mono font-semibold text-success">+{result.added}</span>}
        {result && result.removed > 0 && <span className="font-mono font-semibold text-danger">−{result.removed}</span>}
        {settled ? (
          <span className="text-muted">
            {staged ? "Không còn thay đổi đã stage ở file này." : "Không còn thay đổi chưa stage ở file này."}
          </span>
        ) : (
          result?.mode === "exact" && !changed && result.rows.length > 0 && <span className="text-faint">Không có khác biệt.</span>
        )}
        {diff && !diff.reason && diff.before === null && <Badge tone="success">File mới</Badge>}
        {diff && !diff.reason && diff.after === null && <Badge tone="danger">Đã xóa</Badge>}
        {canCollapse && (
          <button type="button" onClick={() => setCollapsed((c) => !c)} className="text-accent hover:underline">
            {collapsed ? "Hiện toàn bộ file" : "Chỉ hiện chỗ sửa"}
          </button>
        )}
        <div className="ml-auto flex items-center gap-1.5">
          {actions.map((a) => (
            <Button
              key={a.label}
              size="sm"
              variant={a.primary ? "primary" : "outline"}
              className="h-7"
              disabled={acting}
              leftIcon={a.icon}
              onClick={() => void act(a.question, a.run)}
            >
              {a.label}
            </Button>
          ))}
        </div>
      </div>
      {actionError && (
        <Callout tone="danger" className="m-2 mb-0 text-xs">
          <span className="break-words whitespace-pre-wrap">{actionError}</span>
        </Callout>
      )}
      {result?.mode === "plain" && (
        <Callout tone="warning" className="m-2 mb-0 text-xs">
          Khác biệt quá nhiều để so sánh từng dòng: hiện toàn bộ phần bị bỏ rồi phần được thêm.
        </Callout>
      )}
      {result === null ? (
        <div className="space-y-2 p-4">
          <Skeleton className="h-4 w-3/4" />
          <Skeleton className="h-4 w-2/3" />
          <Skeleton className="h-4 w-5/6" />
        </div>
      ) : diff?.reason ? (
        <div className="p-4">
          <Callout tone="warning">{diff.reason}</Callout>
        </div>
      ) : result.mode === "too-large" ? (
        <div className="p-4">
          <Callout tone="warning">File quá lớn để so sánh từng dòng.</Callout>
        </div>
      ) : rows.length === 0 ? (
        <p className="p-4 text-sm text-muted">File trống.</p>
      ) : (
        <VirtualRows
          label="Khác biệt"
          items={rows}
          rowHeight={ROW_HEIGHT}
          className="selectable min-h-0 flex-1 overflow-auto bg-bg font-mono text-xs"
          render={(row, i) => <Row key={i} row={row} onExpand={() => setCollapsed(false)} />}
        />
      )}
    </div>
  );
}

function Row({ row, onExpand }: { row: DiffRow; onExpand: () => void }) {
  if (row.kind === "gap") {
    return (
      <button
        type="button"
        onClick={onExpand}
        className="block h-5 w-full bg-bg-subtle px-3 text-left font-sans leading-5 text-muted hover:text-accent"
      >
        ⋯ Ẩn {row.count} dòng không đổi (bấm để mở rộng toàn bộ file)
      </button>
    );
  }
  const sign = row.change === "add" ? "+" : row.change === "del" ? "−" : " ";
  return (
    <div
      data-change={row.change}
      className={cx(
        "flex h-5 leading-5 whitespace-pre",
        row.change === "add" && "bg-success-soft",
        row.change === "del" && "bg-danger-soft",
      )}
    >
      <span className="w-12 shrink-0 pr-2 text-right text-faint select-none">{row.oldNo ?? ""}</span>
      <span className="w-12 shrink-0 pr-2 text-right text-faint select-none">{row.newNo ?? ""}</span>
      <span
        className={cx(
          "w-5 shrink-0 text-center select-none",
          row.change === "add" && "text-success",
          row.change === "del" && "text-danger",
        )}
      >
        {sign}
      </span>
      <span className="pr-4 text-fg">{row.text}</span>
      {row.change !== "same" && row.eol === "crlf" && (
        <span className="pr-4 text-faint" title="Kết thúc dòng CRLF">
          ␍
        </span>
      )}
      {row.change !== "same" && row.eol === "none" && (
        <span className="pr-4 text-faint" title="Không có xuống dòng cuối file">
          ⊘
        </span>
      )}
    </div>
  );
}
