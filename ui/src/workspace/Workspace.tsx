import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { AiPaneSlot } from "../ai/AiPaneSlot";
import type { ChatInsert } from "../ai/types";
import { useWorkspaceSession } from "../ai/useWorkspaceSession";
import { QuickOpen } from "../files/QuickOpen";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { usePolling } from "../hooks/usePolling";
import { ErrorBoundary } from "../kit";
import { randomId } from "../lib/ids";
import { orderStatus } from "../lib/vocab";
import type { ReviewTarget } from "../market/listing";
import { folderName, type ProjectRecord } from "../projects/store";
import { ReviewsModal } from "../reviews";
import { TerminalPanel } from "../terminal/TerminalPanel";
import { terminalStore } from "../terminal/terminalStore";
import { ActivityBar, type Activity } from "./ActivityBar";
import { ActivityPane } from "./ActivityPane";
import { EditorStack, TabStrip } from "./EditorArea";
import { dragLeft, dragRight, LEFT_DEFAULT, LEFT_KEY, RIGHT_DEFAULT, RIGHT_KEY } from "./panes";
import { PaneSeparator, usePaneWidth } from "./PaneSeparator";
import { useChangeCount } from "./useChangeCount";
import { useEditorTabs } from "./useEditorTabs";
import { useLeaveGuard } from "./useLeaveGuard";
import { useWorkspaceShortcuts } from "./useWorkspaceShortcuts";
import { NO_WORKSPACE, WorkspaceContext, type WorkspaceActions, type WorkspaceDrafts } from "./WorkspaceActions";
import { WorkspaceHeader } from "./WorkspaceHeader";

// The text the terminal hands the chat about a command that failed (or its result).
export function terminalInsertText(command: string, output: string): string {
  const fence = "```";
  return `Lệnh \`${command}\` chạy tại máy bị lỗi sau, hãy kiểm tra và sửa giúp tôi:\n${fence}\n${output.slice(-2500)}\n${fence}`;
}

// What a project folder this user may not write is said to be, under the header.
export const READ_ONLY_NOTICE =
  "Thư mục dự án này chỉ đọc: bạn và AI xem được file nhưng không lưu, sửa hay tạo được file nào trong đó.";

// A checked project's workspace: header, activity bar and left pane, the centre's tabs over the terminal, and the
// AI pane at the right. `readOnly`: the folder cannot be written, which a notice says.
export function Workspace({ root, record, readOnly = false }: { root: string; record: ProjectRecord | null; readOnly?: boolean }) {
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
  const editor = useEditorTabs();
  const [version, setVersion] = useState(0);
  const bump = useCallback(() => setVersion((v) => v + 1), []);
  // A command finished in the terminal may have changed the files or the repository (a commit, a remote added):
  // everything shown of them is read again.
  useEffect(() => {
    let running = terminalStore.get(root).running;
    return terminalStore.subscribe(root, () => {
      const now = terminalStore.get(root).running;
      if (running && !now) bump();
      running = now;
    });
  }, [root, bump]);
  const [terminal, setTerminal] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  const [insert, setInsert] = useState<ChatInsert | null>(null);
  const [changeCount, setChangeCount] = useChangeCount(root, version);
  const [conversation, setConversation] = useState<{ orderId: string; orderNo: string; title: string; key: number } | null>(
    null,
  );
  const [reviews, setReviews] = useState<ReviewTarget | null>(null);
  // What is typed in the left pane's tools (a commit message, a search, a new entry's name): kept here, since a
  // tool goes while another activity shows.
  const [drafts, setDraftsState] = useState<WorkspaceDrafts>(NO_WORKSPACE.drafts);
  const setDrafts = useCallback((change: Partial<WorkspaceDrafts>) => setDraftsState((d) => ({ ...d, ...change })), []);
  const left = usePaneWidth(LEFT_KEY, LEFT_DEFAULT, dragLeft);
  const right = usePaneWidth(RIGHT_KEY, RIGHT_DEFAULT, dragRight);

  useNativeEvent<{ type?: unknown }>("server-event", (p) => {
    const type = typeof p?.type === "string" ? p.type : "";
    if (type === "order.updated" || type.startsWith("session.")) void orders.reload();
  });

  const { leaving, goBack } = useLeaveGuard(editor.dirty.size > 0, session.leave, () => navigate("/projects"));

  useWorkspaceShortcuts({
    quickOpen: () => setQuickOpen((q) => !q),
    search: () => setActivity("search"),
    terminal: () => setTerminal((t) => !t),
  });

  const chat = (text: string) => setInsert({ id: randomId(), text });
  const active = session.activeOrder;
  const selected = editor.selected;
  const activeFile = selected?.kind === "file" ? selected.path : null;
  const { openFile, openDiff, deleted, renamed } = editor;
  // What the panes inside reach the workspace by (`WorkspaceActions.tsx`): the same object while nothing in it
  // changes, so a pane that reads it is not drawn again with every render of the workspace.
  const actions = useMemo<WorkspaceActions>(
    () => ({
      root,
      version,
      filesChanged: bump,
      openFile,
      openDiff,
      deleted,
      renamed,
      setChangeCount,
      openMarket: () => setActivity("market"),
      inspectReviews: setReviews,
      openConversation: (c) =>
        setConversation({ orderId: c.orderId, orderNo: c.orderNo, title: c.displayTitle || c.title, key: Date.now() }),
      activeFile,
      insert,
      insertHandled: (id) => setInsert((i) => (i?.id === id ? null : i)),
      drafts,
      setDrafts,
    }),
    [root, version, bump, openFile, openDiff, deleted, renamed, setChangeCount, activeFile, insert, drafts, setDrafts],
  );
  // A live session is a rental, whatever its link is doing this moment (the chat pane says that): the words are
  // not those the sidebar uses for the marketplace connection.
  // "Chưa có AI" only once the orders list says so.
  const status = live
    ? { text: `Đang thuê AI · ${session.liveSellerName ?? active?.sellerName ?? ""}`, className: "text-success" }
    : active
      ? { text: orderStatus(active.status).label, className: "text-muted" }
      : { text: session.ordersRead ? "Chưa có AI" : "", className: "text-faint" };

  return (
    <WorkspaceContext.Provider value={actions}>
    <div className="flex h-full flex-col bg-bg text-fg">
      <WorkspaceHeader
        name={name}
        root={root}
        leaving={leaving}
        terminal={terminal}
        status={status}
        onBack={() => void goBack()}
        onQuickOpen={() => setQuickOpen(true)}
        onToggleTerminal={() => setTerminal(!terminal)}
      />
      {readOnly && (
        <p role="status" className="border-b border-border bg-warning-soft px-3 py-1.5 text-xs text-fg">
          {READ_ONLY_NOTICE}
        </p>
      )}

      <div className="flex min-h-0 flex-1">
        <ActivityBar activity={activity} changeCount={changeCount} onSelect={setActivity} />

        <aside className="min-h-0 shrink-0 overflow-hidden bg-surface" style={{ width: left.width }} data-testid="pane-left">
          <ActivityPane activity={activity} hasRecord={record !== null} session={session} />
        </aside>
        <PaneSeparator title="Kéo để thay đổi độ rộng (nhấp đúp để đặt lại)" onDrag={left.onDrag} onReset={left.onReset} />

        <main className="flex min-w-0 flex-1 flex-col">
          {editor.tabs.tabs.length > 0 && (
            <TabStrip tabs={editor.tabs} dirty={editor.dirty} onSelect={editor.select} onClose={(t) => void editor.requestClose(t)} />
          )}
          <EditorStack
            root={root}
            name={name}
            live={live}
            tabs={editor.tabs}
            version={version}
            onChanged={bump}
            onDirtyChange={editor.setTabDirty}
            onAskAi={(path) => chat(`Về file @${path}: `)}
            onOpenMarket={() => setActivity("market")}
            onQuickOpen={() => setQuickOpen(true)}
            onTerminal={() => setTerminal(true)}
          />
          {terminal && (
            <ErrorBoundary label="Terminal">
              <TerminalPanel root={root} onAskAi={(command, output) => chat(terminalInsertText(command, output))} onClose={() => setTerminal(false)} />
            </ErrorBoundary>
          )}
        </main>

        <PaneSeparator title="Kéo để thay đổi độ rộng khung AI (nhấp đúp để đặt lại)" onDrag={right.onDrag} onReset={right.onReset} />
        <aside className="min-h-0 shrink-0 overflow-hidden border-l border-border bg-surface" style={{ width: right.width }} data-testid="pane-right">
          <ErrorBoundary label="Khung AI">
            <AiPaneSlot root={root} session={session} conversation={conversation} />
          </ErrorBoundary>
        </aside>
      </div>

      {reviews && <ReviewsModal target={reviews} onClose={() => setReviews(null)} />}
      {quickOpen && <QuickOpen root={root} onPick={(p) => editor.openFile(p)} onClose={() => setQuickOpen(false)} />}
    </div>
    </WorkspaceContext.Provider>
  );
}
