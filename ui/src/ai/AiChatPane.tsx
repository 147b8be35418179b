import { ArrowDown } from "lucide-react";
import { startTransition, useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useCountdown } from "../hooks/useCountdown";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { Button, cx, ErrorBoundary, Spinner } from "../kit";
import { formatDong, formatDuration, formatTokens } from "../lib/format";
import { invokeCommand } from "../native/invoke";
import { ApprovalDialog } from "./ApprovalDialog";
import { ApprovalModeMenu } from "./ApprovalModeMenu";
import { chatReducer, initialChatState, isEnded, isUsable, notice, terminateIsOurs, type ChatAction } from "./chatState";
import { ComposeBox } from "./compose/ComposeBox";
import { TextBatch } from "./textBatch";
import { loadChainHistory } from "./journal";
import { touchesSkills } from "./prompt";
import { budgetLeft, usedFigures } from "./meter";
import { TranscriptItems, type TranscriptActions } from "./Transcript";
import type { ApprovalMode, BuyerSessionInfo, ChatItem, ResumeRequest, SessionOrder } from "./types";
import { APPROVAL_MODE_KEY, endPanelTitle, isApprovalMode } from "./vocab";
import { useWorkspace } from "../workspace/WorkspaceActions";

export interface AiChatPaneProps {
  info: BuyerSessionInfo;
  order: SessionOrder | null;
  endedReason: string | null;
  // The order ids whose conversations lead to this session's order, oldest first, the order itself last.
  chain: string[];
  prefill?: string | null;
  resume?: ResumeRequest | null;
  onQuota: () => void;
  onEnded: (reason: string) => void;
  onSwitch: () => void;
  onEnd: () => void;
  // The end was asked for and is on its way.
  ending?: boolean;
  onOpenWallet: () => void;
  onOpenReview: () => void;
  onResumeHandled?: () => void;
}

const NEAR_BOTTOM_PX = 48;

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

// The chat with the rented agent: the transcript, the approval question, the meter and the compose box. One pane
// per session: the workspace makes a new one whenever the session id changes. Files and diffs open in the workspace
// (`WorkspaceActions`).
export function AiChatPane(props: AiChatPaneProps) {
  const { info, order, endedReason, chain } = props;
  const [state, dispatch] = useReducer(chatReducer, undefined, () =>
    initialChatState(order, endedReason, info.checkpoints === false ? info.checkpointsError : undefined),
  );
  const [mode, setMode] = useState<ApprovalMode>("Ask");
  const [filesVersion, setFilesVersion] = useState(0);
  const latest = useRef(props);
  latest.current = props;
  const inWorkspace = useWorkspace();
  const workspace = useRef(inWorkspace);
  workspace.current = inWorkspace;

  // Text deltas are gathered and applied together (`TextBatch`: once a frame, ten times a second at most). Any other
  // event first applies what was gathered, so the order of events is kept.
  const [texts] = useState(() => new TextBatch((text) => dispatch({ type: "deltas", text })));
  useEffect(() => () => texts.dispose(), [texts]);
  const apply = useCallback(
    (action: ChatAction) => {
      texts.flush();
      dispatch(action);
    },
    [texts],
  );

  useNativeEvent<{ kind?: string; payload?: unknown }>(
    "buyer-session",
    (delivery) => {
      const kind = String(delivery?.kind ?? "");
      const payload = delivery?.payload;
      const data = record(payload);
      if (kind === "event" && data.kind === "text_delta") {
        texts.push(typeof data.text === "string" ? data.text : "");
        return;
      }
      if (kind === "files") {
        const touched = Array.isArray(data.touched) ? data.touched.map(String) : [];
        workspace.current.filesChanged(touched);
        if (touchesSkills(touched)) setFilesVersion((v) => v + 1);
        return;
      }
      apply({ type: "session", kind, payload, order: latest.current.order });
      if (kind === "event" && data.kind === "turn_failed" && data.error_kind === "quota_exhausted") latest.current.onQuota();
    },
    () => {
      invokeCommand<Record<string, unknown> | null>("buyer_status").then(
        (status) => {
          if (!alive.current || !status) return;
          if (isApprovalMode(status.mode)) setMode(status.mode);
          if (status.state) dispatch({ type: "catchUp", state: status.state });
        },
        () => {},
      );
    },
  );

  useNativeEvent<{ type?: string; payload?: unknown }>("server-event", (delivery) => {
    const type = String(delivery?.type ?? "");
    if (!type.startsWith("session.")) return;
    const current = latest.current.info;
    apply({ type: "server", event: type, payload: delivery?.payload, info: current });
    const payload = record(delivery?.payload);
    if (type === "session.terminate" && terminateIsOurs(payload, current))
      latest.current.onEnded(typeof payload.reason === "string" && payload.reason ? payload.reason : "ended");
  });

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The conversation so far, put in front of whatever arrives live meanwhile.
  const chainKey = chain.join("\n");
  useEffect(() => {
    let gone = false;
    loadChainHistory(info.root, chainKey ? chainKey.split("\n") : [info.orderId]).then(
      // Rendered in slices that yield to the page, so a long history never holds it up. What the order used
      // before this pane is in its journal: the meter goes on from there.
      ({ items, used }) =>
        !gone && startTransition(() => dispatch({ type: "history", items, used, order: latest.current.order })),
      () => !gone && dispatch({ type: "history", items: [] }),
    );
    return () => {
      gone = true;
    };
  }, [info.root, info.orderId, chainKey]);

  // The order record read after the pane was made (its unit price comes from the order's own record): the meter
  // takes its totals and prices what was used.
  const orderFigures = [order?.price, order?.unitPrice, order?.totalCu, order?.totalInputTokens, order?.totalOutputTokens].join();
  useEffect(() => {
    if (orderFigures) dispatch({ type: "order", order: latest.current.order });
  }, [orderFigures]);

  useEffect(() => {
    if (endedReason) apply({ type: "endReason", reason: endedReason });
  }, [endedReason, apply]);

  const ended = isEnded(state);
  const usable = isUsable(state);

  // Scrolling: keep to the end while the reader is there; once they scroll up, offer the way back.
  const scroller = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const lastTop = useRef(0);
  const [showDown, setShowDown] = useState(false);
  const toEnd = useCallback((smooth: boolean) => {
    const el = scroller.current;
    if (el) el.scrollTo?.({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
  }, []);
  const keepToBottom = useCallback(() => {
    stick.current = true;
    setShowDown(false);
  }, []);
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM_PX;
    if (near) stick.current = true;
    else if (el.scrollTop < lastTop.current - 1) stick.current = false;
    lastTop.current = el.scrollTop;
    // Scroll events come every frame while an answer streams: the pane renders again only when the way back shows
    // or hides.
    if (showDown !== !stick.current) setShowDown(!stick.current);
  };
  // A new entry or the working line: glide to the end. The growth of an entry (a streamed answer, a command's
  // output) is followed by the observer below once it is laid out, rather than by reading the layout after every
  // update, which would lay the pane out again and start a new glide each frame.
  const itemCount = state.items.length;
  useEffect(() => {
    if (stick.current) toEnd(true);
  }, [itemCount, state.busy, toEnd]);
  // A long answer is drawn a step per task, after the update that brought it: follow its growth too.
  const content = useRef<HTMLDivElement>(null);
  const hasItems = state.items.length > 0;
  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (stick.current) toEnd(false);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasItems, toEnd]);

  const setBusy = useCallback((busy: boolean) => apply({ type: "busy", busy }), [apply]);
  const append = useCallback((...items: ChatItem[]) => apply({ type: "append", items }), [apply]);
  const actions = useMemo<TranscriptActions>(
    () => ({
      onOpenFile: (path, line) => workspace.current.openFile(path, line),
      onOpenDiff: (path, checkpoint) => workspace.current.openDiff({ path, commit: checkpoint ?? null }),
    }),
    [],
  );

  const chooseMode = useCallback(
    (next: ApprovalMode) => {
      setMode(next);
      try {
        localStorage.setItem(APPROVAL_MODE_KEY, next);
      } catch {
        // Storage refused: the mode still applies to this session.
      }
      invokeCommand("buyer_set_mode", { mode: next }).catch((failure: Error) =>
        append(notice(failure.message, "danger")),
      );
    },
    [append],
  );
  // The same element while the mode stays, so that the compose box is not rendered again with every streamed frame.
  const toolbar = useMemo(() => <ApprovalModeMenu mode={mode} onChoose={chooseMode} />, [mode, chooseMode]);

  const sellerName = order?.sellerName || "Người cho thuê";
  const secondsLeft = useCountdown(info.endsAt);
  const connection = state.connection;
  const statusText = ended
    ? "đã kết thúc"
    : props.ending
      ? "đang kết thúc phiên…"
      : usable
      ? info.provider
      : connection === "reconnecting"
        ? "đang kết nối lại…"
        : "đang kết nối…";
  const meter = state.meter;
  const used = usedFigures(order, meter);
  const meterKnown = state.historyReady && (meter.cu === 0 || meter.costVnd > 0 || (order?.unitPrice ?? 0) > 0);
  const reason = state.endReason ?? endedReason ?? "ended";

  return (
    <div className="flex h-full min-h-0 flex-col bg-bg">
      <header className="flex items-center gap-2 border-b border-border px-3 py-2 text-sm">
        <span
          aria-hidden
          className={cx(
            "h-2 w-2 shrink-0 rounded-full",
            usable ? "bg-success" : connection === "reconnecting" && !ended ? "animate-pulse bg-warning" : "bg-faint",
          )}
        />
        <span className="min-w-0 truncate font-medium text-fg">{sellerName}</span>
        <span className="shrink-0 text-xs text-muted">· {statusText}</span>
        <span
          title="Thời gian còn lại"
          className={cx(
            "ml-auto shrink-0 font-mono text-xs tabular-nums",
            !ended && secondsLeft < 600 ? "text-warning" : "text-muted",
          )}
        >
          {ended ? "00:00" : formatDuration(secondsLeft)}
        </span>
      </header>

      <div className="relative min-h-0 flex-1">
        <div ref={scroller} onScroll={onScroll} className="h-full overflow-y-auto px-3 py-3" data-testid="chat-transcript">
          {state.items.length === 0 && !state.busy ? (
            <div className="flex h-full flex-col items-center justify-center gap-1 text-center">
              <p className="text-sm font-medium text-fg">
                {usable ? "AI đã sẵn sàng" : "Đang kết nối tới máy người cho thuê…"}
              </p>
              <p className="text-xs text-muted">
                Gõ <code className="font-mono">/</code> dùng skill dự án, <code className="font-mono">@</code> chèn file
                hoặc <code className="font-mono">Ctrl+V</code> dán ảnh.
              </p>
            </div>
          ) : (
            <div ref={content}>
              <ErrorBoundary label="Hội thoại">
                <TranscriptItems items={state.items} actions={actions} busy={state.busy} />
              </ErrorBoundary>
            </div>
          )}
        </div>
        {showDown && state.items.length > 0 && (
          <button
            type="button"
            onClick={() => {
              keepToBottom();
              toEnd(true);
            }}
            className="absolute bottom-2 left-1/2 inline-flex -translate-x-1/2 items-center gap-1 rounded-full border border-border bg-surface px-2.5 py-1 text-xs text-fg shadow"
          >
            <ArrowDown size={12} aria-hidden />
            Xuống cuối
          </button>
        )}
      </div>

      {ended ? (
        <div className="border-t border-border bg-surface p-3">
          <p className="text-sm font-semibold text-fg">{endPanelTitle(reason, sellerName)}</p>
          <p className="mt-1 text-xs text-muted">
            Đã dùng {used.costVnd === null ? "(đang tính chi phí)" : formatDong(used.costVnd)} ({formatTokens(used.tokens)}).
            Hội thoại & ngữ cảnh đang dở vẫn giữ nguyên tại đây.
          </p>
          <div className="mt-2 flex flex-wrap gap-2">
            {reason === "budget-reached" && (
              <Button size="sm" onClick={props.onOpenWallet}>
                Nạp thêm Credit
              </Button>
            )}
            <Button size="sm" variant={reason === "budget-reached" ? "outline" : "primary"} onClick={props.onSwitch}>
              Chọn người cho thuê & làm tiếp
            </Button>
            {order?.canReview && (
              <Button size="sm" variant="outline" onClick={props.onOpenReview}>
                Đánh giá {sellerName}
              </Button>
            )}
          </div>
        </div>
      ) : (
        <>
          <ComposeBox
            root={props.info.root}
            orderId={props.info.orderId}
            filesVersion={filesVersion}
            usable={usable}
            busy={state.busy}
            historyReady={state.historyReady}
            setBusy={setBusy}
            append={append}
            keepToBottom={keepToBottom}
            prefill={props.prefill}
            resume={props.resume}
            onResumeHandled={props.onResumeHandled}
            toolbar={toolbar}
          />
          <footer className="flex items-center gap-2 border-t border-border px-3 py-1.5 text-[11px] text-muted">
            {meterKnown ? (
              <span title={`${formatTokens(meter.input + meter.output)} · ${meter.turns} lượt`} className="tabular-nums">
                {formatDong(meter.costVnd)}
                {meter.budgetCap > 0 && ` · còn ${formatDong(budgetLeft(meter))}`}
                {` · ${meter.turns} lượt`}
              </span>
            ) : (
              // What the order used before is read from its journal, and priced with the order's unit price: no
              // cost is shown until both are known.
              <span role="status" className="inline-flex items-center gap-1">
                <Spinner size={10} />
                Đang tính chi phí…
              </span>
            )}
            <span className="ml-auto" />
            {props.ending ? (
              <span role="status" className="inline-flex items-center gap-1 px-1.5 py-0.5 text-fg">
                <Spinner size={10} />
                Đang kết thúc phiên…
              </span>
            ) : (
              <>
                <button
                  type="button"
                  title="Lưu gói bàn giao, kết thúc phiên và chọn người cho thuê khác"
                  onClick={props.onSwitch}
                  className="rounded px-1.5 py-0.5 hover:bg-bg-subtle hover:text-fg"
                >
                  Đổi máy
                </button>
                <button type="button" onClick={props.onEnd} className="rounded px-1.5 py-0.5 text-danger hover:bg-danger-soft">
                  Kết thúc
                </button>
              </>
            )}
          </footer>
        </>
      )}

      {state.approvals.length > 0 && !ended && (
        <ApprovalDialog
          key={state.approvals[0].callId}
          request={state.approvals[0]}
          waiting={state.approvals.length - 1}
          onAnswered={(callId) => apply({ type: "answered", callId })}
        />
      )}
    </div>
  );
}
