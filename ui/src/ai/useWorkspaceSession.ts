import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { randomId } from "../lib/ids";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { apiClient, apiPath } from "../native/api";
import { alertDialog, confirmDialog } from "../native/dialog";
import { errorText, invokeCommand } from "../native/invoke";
import { addProjectOrder, findProject, linkOrderChain, orderChain, setProjectHandoff } from "../projects/store";
import { loadChainTranscript } from "./journal";
import { conversationTitle, endFromOrders, RESUME_PROMPT, reusableSession, startPolicy } from "./lifecycle";
import {
  endReasonOf,
  INITIAL_SESSION_STATE,
  isStarting,
  liveSessionOf,
  sessionOf,
  sessionReducer,
  type SessionState,
  type SwitchRequest,
} from "./sessionState";
import type { BuyerSessionInfo, PaneNotice, PolicyConfig, SessionOrder } from "./types";
import { usePastConversation } from "./usePastConversation";
import { useSessionOrders, type OrdersFeed } from "./useSessionOrders";
import { storedApprovalMode, SWITCH_REASONS } from "./vocab";

export type { OrdersFeed } from "./useSessionOrders";
export type { ReviewTarget, SwitchRequest } from "./sessionState";

// The rented session serving a workspace: when it starts (automatically once the active order can be entered,
// reusing a running one for the same order and folder), how it ends, the handoff saved for whoever continues, and
// what the right-hand pane shows meanwhile (`state`, one mode at a time: see sessionState.ts).
export interface WorkspaceSession {
  state: SessionState;
  // The session serving the workspace: live, its end not recorded.
  liveOrderId: string | null;
  liveSellerName: string | null;
  leave: () => Promise<void>;

  // The orders list: whether it has been read (until then `activeOrder` is null without meaning there is none), and
  // why its last read failed.
  ordersRead: boolean;
  ordersError: string | null;
  orders: SessionOrder[];
  activeOrder: SessionOrder | null;
  sessionOrder: SessionOrder | null;
  secondsToStart: number;
  canEnter: boolean;

  retryStart: () => void;
  refreshOrders: () => void;
  resumeHandled: () => void;
  dropSwitching: () => void;
  onEnded: (reason: string) => void;
  onQuota: () => void;
  onSwitch: () => void;
  onEnd: () => void;
  // From "Đồng ý" to "Kết thúc" until the end is recorded or has failed: the handoff is saved and the seller's app
  // answers first, which takes seconds.
  ending: boolean;
  onOpenReview: () => void;
  closeReview: () => void;
  reviewSent: () => void;
  closeSwitch: () => void;
  // Continues the picker's request on another machine: a chosen listing, or the quickest match without one. Fails
  // with the message the picker shows.
  switchMachine: (listingId?: string) => Promise<void>;
  // A new order made for this project elsewhere (the in-project market).
  booked: (orderId: string) => Promise<void>;
  openPast: (entry: { orderId: string; orderNo: string; title: string }) => void;
  closePast: () => void;
  setPastText: (text: string) => void;
  continuePastInLive: () => void;
  continuePastElsewhere: () => void;
  quickRentFromPast: () => void;
  cancelOrder: () => void;
  cancelling: boolean;
  cancelError: string | null;
  dropHandoff: () => void;
  clearNotice: () => void;
  setNotice: (notice: PaneNotice | null) => void;
}

export function useWorkspaceSession(root: string, feed: OrdersFeed, onProjectChanged: () => void = () => {}): WorkspaceSession {
  const [state, dispatch] = useReducer(sessionReducer, INITIAL_SESSION_STATE);
  // The latest state for callbacks that run after an await.
  const current = useRef(state);
  current.current = state;
  const autoMarker = useRef<string | null>(null);
  const projectChanged = useRef(onProjectChanged);
  projectChanged.current = onProjectChanged;
  const reload = useRef(feed.reload);
  reload.current = feed.reload;

  const { phase, past, switchRequest } = state;
  const shownSession = sessionOf(phase)?.info ?? null;
  const liveInfo = liveSessionOf(phase);
  const starting = isStarting(phase);
  const { ordersRead, orders, activeOrder, sessionOrder, secondsToStart, canEnter } = useSessionOrders(
    feed,
    shownSession?.orderId ?? null,
  );

  const saveHandoff = useCallback(
    async (orderId: string): Promise<string> => {
      try {
        const priorOrderIds = orderChain(root, orderId).slice(0, -1);
        const result = await invokeCommand<{ markdown?: unknown }>("buyer_handoff", { orderId, root, priorOrderIds });
        const markdown = typeof result?.markdown === "string" ? result.markdown : "";
        setProjectHandoff(root, markdown, orderId);
        projectChanged.current();
        return markdown;
      } catch {
        return "";
      }
    },
    [root],
  );

  const leaveQuietly = useCallback(() => invokeCommand("buyer_leave").then(
    () => {},
    () => {},
  ), []);
  // Set once the buyer leaves the workspace: a start still running then is left as soon as it answers, so the
  // project is not lent to an agent nobody is watching.
  const left = useRef(false);

  const startSessionForOrder = useCallback(
    async (order: SessionOrder) => {
      if (!findProject(root) || left.current) return;
      dispatch({ type: "startBegan" });
      try {
        const running = await invokeCommand<BuyerSessionInfo | null>("buyer_current");
        if (running && reusableSession(running, order.id, root)) {
          if (left.current) return void (await leaveQuietly());
          dispatch({ type: "reused", info: running });
          return;
        }
        const policy = await invokeCommand<PolicyConfig>("default_policy");
        const record = findProject(root);
        const handoff = record?.handoff || null;
        const handoffOrderId = record?.handoffOrderId || null;
        if (handoffOrderId && handoffOrderId !== order.id) linkOrderChain(root, order.id, handoffOrderId);
        const info = await invokeCommand<BuyerSessionInfo>("buyer_start", {
          orderId: order.id,
          root,
          policy: startPolicy(policy, storedApprovalMode()),
          handoff,
        });
        if (left.current) return void (await leaveQuietly());
        addProjectOrder(root, order.id);
        if (handoff) setProjectHandoff(root, null);
        projectChanged.current();
        dispatch({ type: "started", info, handoff: !!handoff, resumeId: randomId() });
      } catch (error) {
        dispatch({ type: "startFailed", error: errorText(error) });
        autoMarker.current = null;
      }
    },
    [root, leaveQuietly],
  );

  // Automatic start: once the active order can be entered and the session in view is not for it, start it once
  // (until a failure, an end or a switch clears the marker). Every refresh of the orders list counts.
  useEffect(() => {
    if (!activeOrder || !canEnter || shownSession?.orderId === activeOrder.id || autoMarker.current === activeOrder.id)
      return;
    autoMarker.current = activeOrder.id;
    void startSessionForOrder(activeOrder);
  }, [activeOrder, canEnter, shownSession, feed.data, startSessionForOrder]);

  // The order "Kết thúc" is ending or has ended, from before its handoff is saved: the news of that end (the orders
  // list, "session.terminate", the native side's closed session), which may come before the pane has redrawn with the
  // end recorded, must not save and leave a second time. A failed end clears it.
  const endingOrder = useRef<string | null>(null);

  // The orders list says the live session's order is over.
  const recordedEnd = endReasonOf(phase);
  useEffect(() => {
    const reason = endFromOrders(shownSession, sessionOrder, recordedEnd);
    if (!reason || !shownSession || endingOrder.current === shownSession.orderId) return;
    dispatch({ type: "ended", reason });
    autoMarker.current = null;
    void saveHandoff(shownSession.orderId).then(leaveQuietly);
  }, [shownSession, sessionOrder, recordedEnd, saveHandoff, leaveQuietly]);

  const openSwitchPicker = useCallback(
    async (reason: string, ended: boolean) => {
      const shown = sessionOf(current.current.phase)?.info;
      if (!shown) return;
      const request: SwitchRequest = {
        source: "live",
        orderId: shown.orderId,
        orderNo: activeOrder?.orderNo ?? "",
        sellerName: activeOrder?.sellerName || (activeOrder ? "" : "Máy hiện tại"),
        providerCode: shown.provider,
        reason,
        ended,
      };
      await saveHandoff(request.orderId);
      dispatch({ type: "switchAsked", request });
    },
    [activeOrder, saveHandoff],
  );

  const onEnded = useCallback(
    (reason: string) => {
      const shown = sessionOf(current.current.phase)?.info;
      if (shown && endingOrder.current === shown.orderId) return;
      const why = reason || "ended";
      dispatch({ type: "ended", reason: why });
      autoMarker.current = null;
      if (SWITCH_REASONS.has(why)) void openSwitchPicker(why, true);
      if (!shown) return;
      void (async () => {
        await saveHandoff(shown.orderId);
        await leaveQuietly();
        await reload.current();
      })();
    },
    [openSwitchPicker, saveHandoff, leaveQuietly],
  );

  const endSession = useCallback(async () => {
    const shown = sessionOf(current.current.phase)?.info;
    if (!shown) return;
    const order = sessionOrder ?? activeOrder;
    const remembered = order && order.id === shown.orderId ? order : null;
    endingOrder.current = shown.orderId;
    try {
      await saveHandoff(shown.orderId);
      await invokeCommand("buyer_end", { orderId: shown.orderId });
    } catch (error) {
      endingOrder.current = null;
      alertDialog(errorText(error));
      return;
    }
    dispatch({ type: "ended", reason: "buyer-ended" });
    autoMarker.current = null;
    await reload.current();
    if (remembered?.status === "InProgress")
      dispatch({
        type: "reviewAsked",
        target: { orderId: remembered.id, orderNo: remembered.orderNo ?? "", sellerName: remembered.sellerName ?? "" },
      });
  }, [sessionOrder, activeOrder, saveHandoff]);

  const ending = useRef(false);
  const [endingShown, setEndingShown] = useState(false);
  const onEnd = useCallback(() => {
    if (ending.current) return;
    ending.current = true;
    void confirmDialog(
      "Kết thúc phiên ngay? Bạn chỉ trả đúng lượng token đã dùng, phần chưa dùng giữ nguyên trong ví Credit.",
    )
      .then((yes) => {
        if (!yes) return;
        setEndingShown(true);
        return endSession();
      })
      .finally(() => {
        ending.current = false;
        setEndingShown(false);
      });
  }, [endSession]);

  const onOpenReview = useCallback(() => {
    const order = sessionOrder ?? activeOrder;
    if (order)
      dispatch({
        type: "reviewAsked",
        target: { orderId: order.id, orderNo: order.orderNo ?? "", sellerName: order.sellerName ?? "" },
      });
  }, [sessionOrder, activeOrder]);

  const reviewSent = useCallback(() => {
    dispatch({ type: "reviewSent" });
    void reload.current();
  }, []);

  const pastView = usePastConversation({ root, past, current, dispatch, saveHandoff, projectChanged, reload });

  // One order per click: a second click while a switch runs does nothing, and a retry after a failure reuses the
  // same idempotency key for the same old order.
  const switchOnce = useSubmitOnce(switchRequest?.orderId);
  const switchMachine = useCallback(
    async (listingId?: string) => {
      const request = current.current.switchRequest;
      if (!request) return;
      const body = listingId ? { listingId } : { providerCode: request.providerCode || null };
      const outcome = await switchOnce.run(async (idempotencyKey) => {
        await saveHandoff(request.orderId);
        const items = request.priorItems ?? (await loadChainTranscript(root, orderChain(root, request.orderId)));
        const title = request.title || conversationTitle(request.orderNo, request.sellerName);
        if (request.ended) {
          if (sessionOf(current.current.phase)) await leaveQuietly();
        } else {
          await invokeCommand("buyer_end", { orderId: request.orderId });
          // The old order is over now: a retry after a failed order only leaves.
          dispatch({ type: "switchOrderEnded", request });
        }
        pastView.forget();
        // The orders list may still show the old order as active until it is refreshed: it must not start again.
        autoMarker.current = request.orderId;
        dispatch({
          type: "carried",
          carried: { title, items },
          nextTurn: request.customPrompt?.trim() || RESUME_PROMPT,
          leaving: true,
        });
        try {
          const created = await apiClient.post<{ id?: unknown }>(
            listingId ? "/api/v1/orders" : "/api/v1/orders/quick",
            body,
            { idempotencyKey },
          );
          if (typeof created?.id !== "string") throw new Error("Không tạo được đơn mới.");
          addProjectOrder(root, created.id);
          linkOrderChain(root, created.id, request.orderId);
          projectChanged.current();
        } catch (error) {
          dispatch({ type: "carryFailed" });
          throw error;
        }
        // The picker closes and the orders are read again before another click counts.
        dispatch({ type: "switchClosed" });
        await reload.current();
      }, body);
      if (outcome.status === "failed") throw outcome.error;
    },
    [root, saveHandoff, leaveQuietly, switchOnce],
  );

  const booked = useCallback(
    async (orderId: string) => {
      addProjectOrder(root, orderId);
      projectChanged.current();
      dispatch({ type: "notice", notice: null });
      await reload.current();
    },
    [root],
  );

  // Asked once, sent once, and the orders read again before another click counts.
  const { busy: cancelling, run: runCancel } = useSubmitOnce(activeOrder?.id);
  const [cancelError, setCancelError] = useState<string | null>(null);
  const cancelOrder = useCallback(() => {
    const order = activeOrder;
    if (!order) return;
    void runCancel(async () => {
      if (!(await confirmDialog("Hủy đơn này? Toàn bộ ngân sách tạm giữ sẽ hoàn về Credit."))) return;
      setCancelError(null);
      await apiClient.post(apiPath`/api/v1/orders/${order.id}/cancel`, { reason: "Hủy từ dự án" });
      await reload.current();
    }).then((outcome) => outcome.status === "failed" && setCancelError(errorText(outcome.error)));
  }, [activeOrder, runCancel]);

  // The buyer leaves the workspace: the session in view is left, and so is one whose start is still running.
  const leave = useCallback(async () => {
    left.current = true;
    if (liveSessionOf(current.current.phase)) await leaveQuietly();
  }, [leaveQuietly]);

  return {
    state,
    liveOrderId: liveInfo?.orderId ?? null,
    liveSellerName: liveInfo ? (sessionOrder?.sellerName ?? activeOrder?.sellerName ?? null) : null,
    leave,
    ordersRead,
    ordersError: feed.error ?? null,
    orders,
    activeOrder,
    sessionOrder,
    secondsToStart,
    canEnter,
    refreshOrders: () => void reload.current(),
    retryStart: () => {
      if (activeOrder && !starting) {
        autoMarker.current = activeOrder.id;
        void startSessionForOrder(activeOrder);
      }
    },
    resumeHandled: () => dispatch({ type: "resumeHandled" }),
    dropSwitching: () => dispatch({ type: "switchingDropped" }),
    onEnded,
    onQuota: () => void openSwitchPicker("quota_exhausted", false),
    onSwitch: () => {
      const reason = endReasonOf(current.current.phase);
      void openSwitchPicker(reason ?? "manual-switch", reason !== null);
    },
    onEnd,
    ending: endingShown,
    onOpenReview,
    closeReview: () => dispatch({ type: "reviewClosed" }),
    reviewSent,
    closeSwitch: () => dispatch({ type: "switchClosed" }),
    switchMachine,
    booked,
    openPast: pastView.open,
    closePast: pastView.close,
    setPastText: (text: string) => dispatch({ type: "pastText", text }),
    continuePastInLive: pastView.continueInLive,
    continuePastElsewhere: pastView.continueElsewhere,
    quickRentFromPast: pastView.quickRent,
    cancelOrder,
    cancelling,
    cancelError,
    dropHandoff: () => {
      setProjectHandoff(root, null);
      projectChanged.current();
    },
    clearNotice: () => dispatch({ type: "notice", notice: null }),
    setNotice: (notice: PaneNotice | null) => dispatch({ type: "notice", notice }),
  };
}
