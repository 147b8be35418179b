import {
  ArrowLeft,
  FileSearch,
  FolderTree,
  GitBranch,
  MessagesSquare,
  Search,
  Store,
  TerminalSquare,
  X,
  type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useBlocker, useNavigate, useSearchParams, type Location } from "react-router";
import { AiPaneSlot } from "../ai/AiPaneSlot";
import type { ChatInsert } from "../ai/types";
import { useWorkspaceSession } from "../ai/useWorkspaceSession";
import { FileEditor } from "../files/FileEditor";
import { FileExplorer } from "../files/FileExplorer";
import { ProjectSearch } from "../files/ProjectSearch";
import { QuickOpen } from "../files/QuickOpen";
import { DiffView } from "../git/DiffView";
import { GitCheckpointsPanel } from "../git/GitCheckpointsPanel";
import type { DiffTarget } from "../git/types";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { usePolling } from "../hooks/usePolling";
import { Button, Callout, cx, ErrorBoundary, KeyCap, Spinner } from "../kit";
import { randomId } from "../lib/ids";
import { orderStatus } from "../lib/vocab";
import { confirmDialog } from "../native/dialog";
import { errorText, invokeCommand } from "../native/invoke";
import { InProjectMarket } from "../market/InProjectMarket";
import type { ReviewTarget } from "../market/listing";
import { checkProject } from "../projects/pick";
import { ReviewsModal } from "../reviews";
import { findProject, folderName, touchProject, type ProjectRecord } from "../projects/store";
import type { Conversation } from "./conversations";
import { dragLeft, dragRight, LEFT_DEFAULT, LEFT_KEY, RIGHT_DEFAULT, RIGHT_KEY, storedWidth, storeWidth } from "./panes";
import { ProjectConversations } from "./ProjectConversations";
import { WorkspaceWelcome } from "./WorkspaceWelcome";
import {
  closeTab,
  closeTabsUnder,
  diffTab,
  fileTab,
  NO_TABS,
  openTab,
  retargetTabs,
  tabTitle,
  type EditorTab,
  type TabState,
} from "./tabs";
import { TerminalPanel } from "../terminal/TerminalPanel";

export type Activity = "explorer" | "search" | "market" | "changes" | "history";

const ACTIVITIES: Array<{ id: Activity; label: string; icon: LucideIcon }> = [
  { id: "explorer", label: "Thư mục dự án", icon: FolderTree },
  { id: "search", label: "Tìm trong code (Ctrl+Shift+F)", icon: Search },
  { id: "market", label: "Chợ AI – chọn người cho thuê", icon: Store },
  { id: "changes", label: "Git & điểm khôi phục", icon: GitBranch },
  { id: "history", label: "Hội thoại của dự án", icon: MessagesSquare },
];


// The text the terminal hands the chat about a command that failed (or its result).
export function terminalInsertText(command: string, output: string): string {
  const fence = "```";
  return `Lệnh \`${command}\` chạy tại máy bị lỗi sau, hãy kiểm tra và sửa giúp tôi:\n${fence}\n${output.slice(-2500)}\n${fence}`;
}

// The number of changed files in a `git_status` answer; null when it cannot be read.
export function changeCountOf(status: unknown): number | null {
  if (typeof status !== "object" || status === null) return null;
  const s = status as { isRepo?: unknown; staged?: unknown; changes?: unknown };
  if (s.isRepo !== true) return 0;
  return (Array.isArray(s.staged) ? s.staged.length : 0) + (Array.isArray(s.changes) ? s.changes.length : 0);
}

const LEAVE_QUESTION = "Có file chưa lưu. Rời dự án và bỏ các thay đổi chưa lưu?";

// The route "/project?root=…": checks the folder, then shows its workspace.
export function ProjectWorkspace() {
  const [params] = useSearchParams();
  const root = params.get("root") ?? "";
  return <WorkspaceLoader key={root} root={root} />;
}

function WorkspaceLoader({ root }: { root: string }) {
  const navigate = useNavigate();
  const [record, setRecord] = useState<ProjectRecord | null>(() => findProject(root));
  const [checked, setChecked] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    checkProject(root).then(
      (info) => {
        if (gone) return;
        setRecord(touchProject(info.root, info.name));
        setChecked(info.root);
      },
      (e) => !gone && setError(errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [root]);

  if (error !== null) {
    return (
      <div className="flex h-full items-start justify-center bg-bg p-10">
        <div className="w-full max-w-xl">
          <Callout
            tone="danger"
            title={
              <span role="heading" aria-level={1}>
                Không mở được dự án
              </span>
            }
          >
            {error}
          </Callout>
          <Button className="mt-4" variant="outline" onClick={() => navigate("/projects")}>
            ← Dự án của tôi
          </Button>
        </div>
      </div>
    );
  }
  if (checked === null) {
    return (
      <div className="flex h-full items-center justify-center gap-2 bg-bg text-sm text-muted">
        <Spinner size={16} />
        {record?.name ?? folderName(root)}
      </div>
    );
  }
  return <Workspace root={checked} record={record} />;
}

function Separator({ title, onDrag, onReset }: { title: string; onDrag: (dx: number, start: boolean) => void; onReset: () => void }) {
  const from = useRef<number | null>(null);
  const end = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (from.current === null) return;
    from.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    document.body.style.userSelect = "";
    document.body.style.cursor = "";
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      title={title}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        from.current = e.clientX;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        document.body.style.userSelect = "none";
        document.body.style.cursor = "col-resize";
        onDrag(0, true);
      }}
      onPointerMove={(e) => {
        if (from.current !== null) onDrag(e.clientX - from.current, false);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={onReset}
      className="w-1 shrink-0 cursor-col-resize bg-border hover:bg-accent"
    />
  );
}

function Workspace({ root, record }: { root: string; record: ProjectRecord | null }) {
  const navigate = useNavigate();
  // Orders: the active one for the header and the AI session; reloaded on the server's word about orders and
  // sessions.
  const orders = usePolling<unknown>("/api/v1/orders?role=buyer&pageSize=30", 15_000);
  // The session changes the project record (orders, chains, handoff): render again to read it afresh.
  const [, setProjectVersion] = useState(0);
  const projectChanged = useCallback(() => setProjectVersion((v) => v + 1), []);
  const session = useWorkspaceSession(root, orders, projectChanged);
  const live = session.liveOrderId !== null;
  const name = record?.name || folderName(root);

  const [activity, setActivity] = useState<Activity>("explorer");
  const [tabs, setTabs] = useState<TabState>(NO_TABS);
  const [dirty, setDirty] = useState<ReadonlySet<number>>(new Set());
  const [version, setVersion] = useState(0);
  const bump = useCallback(() => setVersion((v) => v + 1), []);
  const [terminal, setTerminal] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  const [insert, setInsert] = useState<ChatInsert | null>(null);
  const [changeCount, setChangeCount] = useState(0);
  const [conversation, setConversation] = useState<{ orderId: string; orderNo: string; title: string; key: number } | null>(
    null,
  );
  const [leaving, setLeaving] = useState(false);
  const [reviews, setReviews] = useState<ReviewTarget | null>(null);

  const [left, setLeft] = useState(() => storedWidth(LEFT_KEY, LEFT_DEFAULT));
  const [right, setRight] = useState(() => storedWidth(RIGHT_KEY, RIGHT_DEFAULT));
  const dragStart = useRef(0);

  const active = session.activeOrder;
  useNativeEvent<{ type?: unknown }>("server-event", (p) => {
    const type = typeof p?.type === "string" ? p.type : "";
    if (type === "order.updated" || type.startsWith("session.")) void orders.reload();
  });

  // The change count: now, every 10 s and whenever the files change; a failure keeps the last count.
  useEffect(() => {
    let gone = false;
    const load = () =>
      invokeCommand("git_status", { root }).then(
        (s) => {
          const n = changeCountOf(s);
          if (!gone && n !== null) setChangeCount(n);
        },
        () => {},
      );
    void load();
    const timer = window.setInterval(load, 10_000);
    return () => {
      gone = true;
      window.clearInterval(timer);
    };
  }, [root, version]);

  const openFile = useCallback((path: string, line?: number) => setTabs((s) => openTab(s, fileTab(path, line))), []);
  const openDiff = useCallback((target: DiffTarget) => setTabs((s) => openTab(s, diffTab(target))), []);

  const setTabDirty = useCallback((key: number, isDirty: boolean) => {
    setDirty((d) => {
      if (d.has(key) === isDirty) return d;
      const next = new Set(d);
      if (isDirty) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);

  // Dirty flags of tabs that are gone are forgotten.
  useEffect(() => {
    setDirty((d) => {
      const keys = new Set(tabs.tabs.map((t) => t.key));
      const kept = [...d].filter((k) => keys.has(k));
      return kept.length === d.size ? d : new Set(kept);
    });
  }, [tabs.tabs]);

  const requestClose = async (tab: EditorTab) => {
    if (dirty.has(tab.key) && !(await confirmDialog(`"${tab.path}" có thay đổi chưa lưu. Đóng tab và bỏ các thay đổi này?`))) {
      return;
    }
    setTabs((s) => closeTab(s, tab.id));
  };

  const anyDirty = dirty.size > 0;
  useEffect(() => {
    if (!anyDirty) return;
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, [anyDirty]);

  // Every other way out of the workspace (a link or button to another screen, the history's back and forward)
  // asks the same question while a tab holds unsaved text; closing the window asks through "beforeunload" above.
  const leaveAsked = useRef(false);
  const blocker = useBlocker(
    useCallback(
      ({ currentLocation, nextLocation }: { currentLocation: Location; nextLocation: Location }) =>
        anyDirty &&
        !leaveAsked.current &&
        (currentLocation.pathname !== nextLocation.pathname || currentLocation.search !== nextLocation.search),
      [anyDirty],
    ),
  );
  const blockerRef = useRef(blocker);
  useEffect(() => {
    blockerRef.current = blocker;
  });
  useEffect(() => {
    if (blocker.state !== "blocked") return;
    void confirmDialog(LEAVE_QUESTION).then((ok) => {
      const b = blockerRef.current;
      if (b.state !== "blocked") return;
      if (ok) b.proceed();
      else b.reset();
    });
  }, [blocker.state]);

  const goBack = async () => {
    if (leaving) return;
    if (anyDirty && !(await confirmDialog(LEAVE_QUESTION))) return;
    leaveAsked.current = true;
    setLeaving(true);
    try {
      if (live) await session.leave();
    } finally {
      navigate("/projects");
    }
  };

  // Shortcuts on the whole window: Ctrl+P quick open, Ctrl+Shift+F search, Ctrl+` terminal.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      if (key === "p" && !e.shiftKey) {
        e.preventDefault();
        setQuickOpen((q) => !q);
      } else if (key === "f" && e.shiftKey) {
        e.preventDefault();
        setActivity("search");
      } else if (e.key === "`" || e.code === "Backquote") {
        e.preventDefault();
        setTerminal((t) => !t);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const chat = (text: string) => setInsert({ id: randomId(), text });
  const selected = tabs.tabs.find((t) => t.id === tabs.selected) ?? null;
  const chainCount = Object.keys(findProject(root)?.chains ?? {}).length;
  // A live session is a rental, whatever its link is doing this moment (the chat pane says that): the words are
  // not those the sidebar uses for the marketplace connection.
  const status = live
    ? { text: `Đang thuê AI · ${session.liveSellerName ?? active?.sellerName ?? ""}`, className: "text-success" }
    : active
      ? { text: orderStatus(active.status).label, className: "text-muted" }
      : { text: "Chưa có AI", className: "text-faint" };

  const leftPane = () => {
    switch (activity) {
      case "explorer":
        return (
          <FileExplorer
            root={root}
            version={version}
            onOpen={openFile}
            onDeleted={(path) => setTabs((s) => closeTabsUnder(s, path))}
            onRenamed={(from, to) => setTabs((s) => retargetTabs(s, from, to))}
            onRefresh={bump}
          />
        );
      case "search":
        return <ProjectSearch root={root} onOpenHit={openFile} />;
      case "market":
        return record ? (
          <InProjectMarket
            busyOrder={active}
            notice={session.state.notice}
            onInspectReviews={setReviews}
            onBooked={session.booked}
          />
        ) : null;
      case "changes":
        return (
          <GitCheckpointsPanel
            root={root}
            live={live}
            version={version}
            onChangeCount={setChangeCount}
            onOpenDiff={openDiff}
            onRestored={bump}
          />
        );
      case "history":
        return record ? (
          <ProjectConversations
            root={root}
            liveOrderId={session.liveOrderId}
            reloadKey={`${session.liveOrderId ?? ""}:${chainCount}`}
            onOpen={(c: Conversation) =>
              setConversation({ orderId: c.orderId, orderNo: c.orderNo, title: c.displayTitle || c.title, key: Date.now() })
            }
          />
        ) : null;
    }
  };

  return (
    <div className="flex h-full flex-col bg-bg text-fg">
      <header className="flex h-12 shrink-0 items-center gap-3 border-b border-border bg-surface px-3">
        <button
          type="button"
          title="Dự án của tôi"
          aria-label="Dự án của tôi"
          onClick={() => void goBack()}
          disabled={leaving}
          className="rounded-sm p-1.5 text-muted hover:bg-bg-subtle hover:text-fg"
        >
          {leaving ? <Spinner size={16} /> : <ArrowLeft size={17} />}
        </button>
        <div className="flex min-w-0 items-baseline gap-2">
          <h1 className="truncate text-sm font-semibold">{name}</h1>
          <span className="truncate font-mono text-xs text-faint select-text">{root}</span>
        </div>
        <span className="flex-1" />
        <button
          type="button"
          title="Mở nhanh file (Ctrl+P)"
          onClick={() => setQuickOpen(true)}
          className="flex h-8 items-center gap-2 rounded-md border border-border bg-bg-subtle px-2.5 text-xs text-muted hover:border-border-strong"
        >
          <FileSearch size={14} />
          Tìm file
          <KeyCap>Ctrl+P</KeyCap>
        </button>
        <button
          type="button"
          title="Bật/tắt Terminal chạy lệnh tại máy (0đ) (Ctrl+`)"
          aria-pressed={terminal}
          onClick={() => setTerminal(!terminal)}
          className={cx(
            "flex h-8 items-center gap-1.5 rounded-md border px-2.5 text-xs",
            terminal ? "border-accent bg-accent-soft text-accent" : "border-border text-muted hover:border-border-strong",
          )}
        >
          <TerminalSquare size={14} />
          Terminal
        </button>
        <span className={cx("ml-2 max-w-64 truncate text-xs font-medium", status.className)}>{status.text}</span>
      </header>

      <div className="flex min-h-0 flex-1">
        <nav aria-label="Hoạt động" className="flex w-12 shrink-0 flex-col items-center gap-1 border-r border-border bg-surface py-2">
          {ACTIVITIES.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              title={label}
              aria-label={label}
              aria-current={activity === id ? "page" : undefined}
              onClick={() => setActivity(id)}
              className={cx(
                "relative flex h-10 w-10 items-center justify-center rounded-md",
                activity === id ? "bg-accent-soft text-accent" : "text-muted hover:bg-bg-subtle hover:text-fg",
              )}
            >
              <Icon size={19} />
              {id === "changes" && changeCount > 0 && (
                <span className="absolute top-0.5 right-0.5 min-w-4 rounded-full bg-accent px-1 text-center text-[10px] leading-4 font-semibold text-accent-fg">
                  {changeCount > 99 ? "99+" : changeCount}
                </span>
              )}
            </button>
          ))}
        </nav>

        <aside className="min-h-0 shrink-0 overflow-hidden bg-surface" style={{ width: left }} data-testid="pane-left">
          <ErrorBoundary key={activity} label="Khung bên trái">
            {leftPane()}
          </ErrorBoundary>
        </aside>
        <Separator
          title="Kéo để thay đổi độ rộng (nhấp đúp để đặt lại)"
          onDrag={(dx, start) => {
            if (start) dragStart.current = left;
            else {
              const w = dragLeft(dragStart.current, dx);
              setLeft(w);
              storeWidth(LEFT_KEY, w);
            }
          }}
          onReset={() => {
            setLeft(LEFT_DEFAULT);
            storeWidth(LEFT_KEY, LEFT_DEFAULT);
          }}
        />

        <main className="flex min-w-0 flex-1 flex-col">
          {tabs.tabs.length > 0 && (
            <div role="tablist" className="flex h-9 shrink-0 overflow-x-auto border-b border-border bg-bg-subtle">
              {tabs.tabs.map((t) => {
                const isSel = t.id === tabs.selected;
                return (
                  <div
                    key={t.key}
                    className={cx(
                      "group flex shrink-0 items-center border-r border-border text-xs",
                      isSel ? "bg-surface text-fg" : "text-muted hover:bg-surface",
                    )}
                  >
                    <button
                      type="button"
                      role="tab"
                      aria-selected={isSel}
                      title={t.path}
                      onClick={() => setTabs((s) => ({ ...s, selected: t.id }))}
                      className="flex h-full items-center gap-1.5 pr-1 pl-3"
                    >
                      {tabTitle(t)}
                      {dirty.has(t.key) && <span aria-label="chưa lưu" className="text-warning">●</span>}
                    </button>
                    <button
                      type="button"
                      title="Đóng"
                      aria-label={`Đóng ${tabTitle(t)}`}
                      onClick={() => void requestClose(t)}
                      className={cx(
                        "mr-1 rounded-sm p-0.5 hover:bg-border",
                        isSel ? "visible" : "invisible group-hover:visible",
                      )}
                    >
                      <X size={12} />
                    </button>
                  </div>
                );
              })}
            </div>
          )}
          <div className="relative min-h-0 flex-1">
            {tabs.tabs
              .filter((t) => t.kind === "file")
              .map((t) => (
                <div key={t.key} className={cx("absolute inset-0", t.id !== tabs.selected && "hidden")}>
                  <ErrorBoundary label={tabTitle(t)}>
                    <FileEditor
                      root={root}
                      path={t.path}
                      version={version}
                      focusLine={t.focusLine}
                      jumpKey={t.jumpKey}
                      active={t.id === tabs.selected}
                      onAskAi={(path) => chat(`Về file @${path}: `)}
                      onDirtyChange={(d) => setTabDirty(t.key, d)}
                    />
                  </ErrorBoundary>
                </div>
              ))}
            {selected?.kind === "diff" && (
              <div className="absolute inset-0 overflow-auto bg-surface">
                <ErrorBoundary key={selected.key} label={tabTitle(selected)}>
                  <DiffView
                    root={root}
                    version={version}
                    path={selected.path}
                    commit={selected.commit}
                    label={selected.label}
                    gitRoot={selected.gitRoot}
                    staged={selected.staged}
                    onChanged={bump}
                  />
                </ErrorBoundary>
              </div>
            )}
            {selected === null && (
              <WorkspaceWelcome
                name={name}
                live={live}
                onOpenMarket={() => setActivity("market")}
                onQuickOpen={() => setQuickOpen(true)}
                onTerminal={() => setTerminal(true)}
              />
            )}
          </div>
          {terminal && (
            <ErrorBoundary label="Terminal">
              <TerminalPanel root={root} onAskAi={(command, output) => chat(terminalInsertText(command, output))} onClose={() => setTerminal(false)} />
            </ErrorBoundary>
          )}
        </main>

        <Separator
          title="Kéo để thay đổi độ rộng khung AI (nhấp đúp để đặt lại)"
          onDrag={(dx, start) => {
            if (start) dragStart.current = right;
            else {
              const w = dragRight(dragStart.current, dx);
              setRight(w);
              storeWidth(RIGHT_KEY, w);
            }
          }}
          onReset={() => {
            setRight(RIGHT_DEFAULT);
            storeWidth(RIGHT_KEY, RIGHT_DEFAULT);
          }}
        />
        <aside className="min-h-0 shrink-0 overflow-hidden border-l border-border bg-surface" style={{ width: right }} data-testid="pane-right">
          <ErrorBoundary label="Khung AI">
            <AiPaneSlot
              root={root}
              session={session}
              activeFile={selected?.kind === "file" ? selected.path : null}
              insert={insert}
              onInsertHandled={(id) => setInsert((i) => (i?.id === id ? null : i))}
              onOpenMarket={() => setActivity("market")}
              onOpenFile={openFile}
              onOpenDiff={(path) => openDiff({ path })}
              onFilesChanged={bump}
              conversation={conversation}
            />
          </ErrorBoundary>
        </aside>
      </div>

      {reviews && <ReviewsModal target={reviews} onClose={() => setReviews(null)} />}
      {quickOpen && <QuickOpen root={root} onPick={(p) => openFile(p)} onClose={() => setQuickOpen(false)} />}
    </div>
  );
}
