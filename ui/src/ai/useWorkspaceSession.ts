import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { randomId } from "../lib/ids";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { apiClient, apiPath } from "../native/api";
import { alertDialog, confirmDialog } from "../native/dialog";
import { invokeCommand } from "../native/invoke";
import { num, obj } from "../lib/read";
import { addProjectOrder, findProject, linkOrderChain, orderChain, setProjectHandoff } from "../projects/store";
import { loadChainTranscript } from "./journal";
import {
  activeOrderOf,
  canEnter as canEnterOrder,
  conversationTitle,
  endFromOrders,
  readSessionOrders,
  RESUME_PROMPT,
  reusableSession,
  secondsToStart as secondsToStartOf,
  startPolicy,
} from "./lifecycle";
import type {
  BuyerSessionInfo,
  ChatItem,
  PaneNotice,
  PastConversation,
  PolicyConfig,
  ResumeRequest,
  SessionOrder,
} from "./types";
import { storedApprovalMode, SWITCH_REASONS } from "./vocab";

// The buyer's orders as the workspace polls them.
export interface OrdersFeed {
  data: unknown;
  reload: () => Promise<void>;
}

// What the picker of another machine is asked to do.
export interface SwitchRequest {
  source: "live" | "history";
  orderId: string;
  orderNo: string;
  sellerName: string;
  providerCode: string;
  reason: string;
  ended: boolean;
  customPrompt?: string;
  title?: string;
  priorItems?: ChatItem[];
}

export interface ReviewTarget {
  orderId: string;
  orderNo: string;
  sellerName: string;
}

// The rented session serving a workspace: when it starts (automatically once the active order can be entered,
// reusing a running one for the same order and folder), how it ends, the handoff saved for whoever continues, and
// what the right-hand pane shows meanwhile.
export interface WorkspaceSession {
  liveOrderId: string | null;
  liveSellerName: string | null;
  leave: () => Promise<void>;

  live: BuyerSessionInfo | null;
  orders: SessionOrder[];
  activeOrder: SessionOrder | null;
  sessionOrder: SessionOrder | null;
  secondsToStart: number;
  canEnter: boolean;
  starting: boolean;
  startError: string | null;
  endReason: string | null;
  prefill: string | null;
  resume: ResumeRequest | null;
  switching: { title: string; items: ChatItem[] } | null;
  past: PastConversation | null;
  pastText: string;
  pastBusy: boolean;
  switchRequest: SwitchRequest | null;
  reviewTarget: ReviewTarget | null;
  notice: PaneNotice | null;

  retryStart: () => void;
  refreshOrders: () => void;
  resumeHandled: () => void;
  dropSwitching: () => void;
  onEnded: (reason: string) => void;
  onQuota: () => void;
  onSwitch: () => void;
  onEnd: () => void;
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

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useWorkspaceSession(root: string, feed: OrdersFeed, onProjectChanged: () => void = () => {}): WorkspaceSession {
  const [live, setLive] = useState<BuyerSessionInfo | null>(null);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [endReason, setEndReason] = useState<string | null>(null);
  const [prefill, setPrefill] = useState<string | null>(null);
  const [resume, setResume] = useState<ResumeRequest | null>(null);
  const [switching, setSwitching] = useState<{ title: string; items: ChatItem[] } | null>(null);
  const [past, setPast] = useState<PastConversation | null>(null);
  const [pastText, setPastText] = useState("");
  const [pastBusy, setPastBusy] = useState(false);
  const [switchRequest, setSwitchRequest] = useState<SwitchRequest | null>(null);
  const switchRef = useRef<SwitchRequest | null>(null);
  switchRef.current = switchRequest;
  const [reviewTarget, setReviewTarget] = useState<ReviewTarget | null>(null);
  const [notice, setNotice] = useState<PaneNotice | null>(null);
  const autoMarker = useRef<string | null>(null);
  const pendingResume = useRef<string | null>(null);
  const endRef = useRef<string | null>(null);
  endRef.current = endReason;
  const liveRef = useRef<BuyerSessionInfo | null>(null);
  liveRef.current = live;
  const projectChanged = useRef(onProjectChanged);
  projectChanged.current = onProjectChanged;
  const reload = useRef(feed.reload);
  reload.current = feed.reload;

  // The orders list carries no unit price; the order's own record does. Each order's price is read once (again at
  // the next list poll while it could not be read), and put on the order the meter prices turns with.
  const [unitPrices, setUnitPrices] = useState<Record<string, number>>({});
  const listed = useMemo(() => readSessionOrders(feed.data), [feed.data]);
  const priceFor = live?.orderId ?? activeOrderOf(listed)?.id ?? null;
  const priceListed = listed.find((o) => o.id === priceFor)?.unitPrice ?? 0;
  useEffect(() => {
    if (!priceFor || priceListed > 0 || unitPrices[priceFor] !== undefined) return;
    let gone = false;
    apiClient.get(apiPath`/api/v1/orders/${priceFor}`).then(
      (detail) => {
        if (!gone) setUnitPrices((prices) => ({ ...prices, [priceFor]: num(obj(detail).unitPrice) }));
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [priceFor, priceListed, unitPrices, feed.data]);
  const orders = useMemo(
    () => listed.map((o) => (o.unitPrice || !unitPrices[o.id] ? o : { ...o, unitPrice: unitPrices[o.id] })),
    [listed, unitPrices],
  );
  const activeOrder = useMemo(() => activeOrderOf(orders), [orders]);
  const sessionOrder = useMemo(
    () => (live ? (orders.find((order) => order.id === live.orderId) ?? null) : null),
    [orders, live],
  );

  // Seconds to the active order's start, recomputed every second while it lies ahead.
  const [now, setNow] = useState(() => Date.now());
  const scheduled = activeOrder?.scheduledStart ?? null;
  useEffect(() => {
    setNow(Date.now());
    if (!scheduled) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [scheduled]);
  const secondsToStart = secondsToStartOf(activeOrder, now);
  const canEnter = canEnterOrder(activeOrder, secondsToStart);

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

  const startSessionForOrder = useCallback(
    async (order: SessionOrder) => {
      if (!findProject(root)) return;
      setStarting(true);
      setStartError(null);
      try {
        const current = await invokeCommand<BuyerSessionInfo | null>("buyer_current");
        if (current && reusableSession(current, order.id, root)) {
          setLive(current);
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
        addProjectOrder(root, order.id);
        if (handoff) setProjectHandoff(root, null);
        projectChanged.current();
        setSwitching(null);
        const pending = pendingResume.current;
        if (pending) {
          pendingResume.current = null;
          setResume({ id: randomId(), displayPrompt: pending, promptText: pending });
        } else if (handoff) {
          setPrefill(RESUME_PROMPT);
        }
        setNotice(null);
        setEndReason(null);
        setLive(info);
      } catch (error) {
        setStartError(message(error));
        autoMarker.current = null;
      } finally {
        setStarting(false);
      }
    },
    [root],
  );

  // Automatic start: once the active order can be entered and the live session is not for it, start it once
  // (until a failure, an end or a switch clears the marker). Every refresh of the orders list counts.
  useEffect(() => {
    if (!activeOrder || !canEnter || live?.orderId === activeOrder.id || autoMarker.current === activeOrder.id) return;
    autoMarker.current = activeOrder.id;
    void startSessionForOrder(activeOrder);
  }, [activeOrder, canEnter, live, feed.data, startSessionForOrder]);

  // The orders list says the live session's order is over.
  useEffect(() => {
    const reason = endFromOrders(live, sessionOrder, endRef.current);
    if (!reason || !live) return;
    setEndReason(reason);
    endRef.current = reason;
    autoMarker.current = null;
    void saveHandoff(live.orderId).then(leaveQuietly);
  }, [live, sessionOrder, saveHandoff, leaveQuietly]);

  const openSwitchPicker = useCallback(
    async (reason: string, ended: boolean) => {
      const current = liveRef.current;
      if (!current) return;
      const request: SwitchRequest = {
        source: "live",
        orderId: current.orderId,
        orderNo: activeOrder?.orderNo ?? "",
        sellerName: activeOrder?.sellerName || (activeOrder ? "" : "Máy hiện tại"),
        providerCode: current.provider,
        reason,
        ended,
      };
      await saveHandoff(request.orderId);
      setSwitchRequest(request);
    },
    [activeOrder, saveHandoff],
  );

  const onEnded = useCallback(
    (reason: string) => {
      const current = liveRef.current;
      const why = reason || "ended";
      setEndReason(why);
      endRef.current = why;
      autoMarker.current = null;
      if (SWITCH_REASONS.has(why)) void openSwitchPicker(why, true);
      if (!current) return;
      void (async () => {
        await saveHandoff(current.orderId);
        await leaveQuietly();
        await reload.current();
      })();
    },
    [openSwitchPicker, saveHandoff, leaveQuietly],
  );

  const endSession = useCallback(async () => {
    const current = liveRef.current;
    if (!current) return;
    const order = sessionOrder ?? activeOrder;
    const remembered = order && order.id === current.orderId ? order : null;
    await saveHandoff(current.orderId);
    try {
      await invokeCommand("buyer_end", { orderId: current.orderId });
    } catch (error) {
      alertDialog(message(error));
      return;
    }
    setEndReason("buyer-ended");
    endRef.current = "buyer-ended";
    autoMarker.current = null;
    await reload.current();
    if (remembered?.status === "InProgress")
      setReviewTarget({
        orderId: remembered.id,
        orderNo: remembered.orderNo ?? "",
        sellerName: remembered.sellerName ?? "",
      });
  }, [sessionOrder, activeOrder, saveHandoff]);

  const ending = useRef(false);
  const onEnd = useCallback(() => {
    if (ending.current) return;
    ending.current = true;
    void confirmDialog(
      "Kết thúc phiên ngay? Bạn chỉ trả đúng lượng token đã dùng, phần chưa dùng giữ nguyên trong ví Credit.",
    )
      .then((yes) => (yes ? endSession() : undefined))
      .finally(() => {
        ending.current = false;
      });
  }, [endSession]);

  const onOpenReview = useCallback(() => {
    const order = sessionOrder ?? activeOrder;
    if (order) setReviewTarget({ orderId: order.id, orderNo: order.orderNo ?? "", sellerName: order.sellerName ?? "" });
  }, [sessionOrder, activeOrder]);

  const reviewSent = useCallback(() => {
    setReviewTarget((target) => {
      if (target) setNotice({ text: `Cảm ơn bạn đã gửi đánh giá cho ${target.sellerName}!`, tone: "neutral" });
      return null;
    });
    void reload.current();
  }, []);

  const pastPick = useRef(0);
  const openPast = useCallback(
    (entry: { orderId: string; orderNo: string; title: string }) => {
      // An ended session no longer counts: its conversation opens like any past one.
      if (endRef.current === null && liveRef.current?.orderId === entry.orderId) {
        pastPick.current++;
        setPast(null);
        return;
      }
      setPastText("");
      const title = conversationTitle(entry.orderNo, entry.title || "Hội thoại");
      // Only the conversation picked last is shown, however the loads finish.
      const mine = ++pastPick.current;
      void loadChainTranscript(root, orderChain(root, entry.orderId)).then(
        (items) => mine === pastPick.current && setPast({ orderId: entry.orderId, orderNo: entry.orderNo, title, items }),
      );
    },
    [root],
  );

  const continuePastInLive = useCallback(() => {
    if (!past || pastBusy) return;
    setPastBusy(true);
    void saveHandoff(past.orderId)
      .then((markdown) => {
        const prompt = pastText.trim() || RESUME_PROMPT;
        setResume({
          id: randomId(),
          label: past.orderNo || past.title,
          displayPrompt: prompt,
          promptText: prompt,
          ...(markdown ? { context: markdown } : {}),
        });
        setPastText("");
        setPast(null);
      })
      .finally(() => setPastBusy(false));
  }, [past, pastBusy, pastText, saveHandoff]);

  const continuePastElsewhere = useCallback(() => {
    if (!past || pastBusy) return;
    setPastBusy(true);
    void saveHandoff(past.orderId)
      .then(() =>
        setSwitchRequest({
          source: "history",
          orderId: past.orderId,
          orderNo: past.orderNo,
          sellerName: "phiên trước",
          providerCode: "",
          reason: "resume-history",
          ended: true,
          customPrompt: pastText.trim(),
          title: past.title,
          priorItems: past.items,
        }),
      )
      .finally(() => setPastBusy(false));
  }, [past, pastBusy, pastText, saveHandoff]);

  // "Thuê nhanh & code tiếp": the conversation goes on with a new quickly matched machine. One order per click: the
  // guard holds until the order is stored in the project and the orders are read again.
  const rent = useSubmitOnce(past?.orderId);
  const quickRentFromPast = useCallback(() => {
    if (!past || pastBusy) return;
    const viewed = past;
    const typed = pastText;
    const body = { providerCode: null };
    void rent
      .run(async (idempotencyKey) => {
        setPastBusy(true);
        try {
          await saveHandoff(viewed.orderId);
          setSwitching({ title: viewed.title, items: viewed.items });
          setPast(null);
          setPastText("");
          pendingResume.current = typed.trim() || RESUME_PROMPT;
          const created = await apiClient.post<{ id?: unknown }>("/api/v1/orders/quick", body, { idempotencyKey });
          if (typeof created?.id !== "string") throw new Error("Không tạo được đơn mới.");
          addProjectOrder(root, created.id);
          linkOrderChain(root, created.id, viewed.orderId);
          projectChanged.current();
          setNotice(null);
          await reload.current();
        } catch (error) {
          pendingResume.current = null;
          setSwitching(null);
          setPast(viewed);
          setPastText(typed);
          throw error;
        } finally {
          setPastBusy(false);
        }
      }, body)
      .then((outcome) => outcome.status === "failed" && alertDialog(message(outcome.error)));
  }, [past, pastBusy, pastText, rent, root, saveHandoff]);

  // One order per click: a second click while a switch runs does nothing, and a retry after a failure reuses the
  // same idempotency key for the same old order.
  const switchOnce = useSubmitOnce(switchRequest?.orderId);
  const switchMachine = useCallback(
    async (listingId?: string) => {
      const request = switchRef.current;
      if (!request) return;
      const body = listingId ? { listingId } : { providerCode: request.providerCode || null };
      const outcome = await switchOnce.run(async (idempotencyKey) => {
        await saveHandoff(request.orderId);
        const items = request.priorItems ?? (await loadChainTranscript(root, orderChain(root, request.orderId)));
        const title = request.title || conversationTitle(request.orderNo, request.sellerName);
        if (request.ended) {
          if (liveRef.current) await leaveQuietly();
        } else {
          await invokeCommand("buyer_end", { orderId: request.orderId });
          // The old order is over now: a retry after a failed order only leaves.
          const ended = { ...request, ended: true };
          switchRef.current = ended;
          setSwitchRequest((current) => (current === request ? ended : current));
        }
        setSwitching({ title, items });
        setLive(null);
        pastPick.current++;
        setPast(null);
        setPastText("");
        // The orders list may still show the old order as active until it is refreshed: it must not start again.
        autoMarker.current = request.orderId;
        pendingResume.current = request.customPrompt?.trim() || RESUME_PROMPT;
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
          pendingResume.current = null;
          setSwitching(null);
          throw error;
        }
        // The picker closes and the orders are read again before another click counts.
        setSwitchRequest(null);
        setEndReason(null);
        endRef.current = null;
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
      setNotice(null);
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
    }).then((outcome) => outcome.status === "failed" && setCancelError(message(outcome.error)));
  }, [activeOrder, runCancel]);

  const leave = useCallback(async () => {
    if (liveRef.current) await leaveQuietly();
  }, [leaveQuietly]);

  return {
    // Once its end is recorded the session no longer serves the workspace, though its pane stays to show the end.
    liveOrderId: live && endReason === null ? live.orderId : null,
    liveSellerName: live && endReason === null ? (sessionOrder?.sellerName ?? activeOrder?.sellerName ?? null) : null,
    leave,
    live,
    orders,
    activeOrder,
    sessionOrder,
    secondsToStart,
    canEnter,
    starting,
    startError,
    endReason,
    prefill,
    resume,
    switching,
    past,
    pastText,
    pastBusy,
    switchRequest,
    reviewTarget,
    notice,
    refreshOrders: () => void reload.current(),
    retryStart: () => {
      if (activeOrder && !starting) {
        autoMarker.current = activeOrder.id;
        void startSessionForOrder(activeOrder);
      }
    },
    resumeHandled: () => setResume(null),
    dropSwitching: () => setSwitching(null),
    onEnded,
    onQuota: () => void openSwitchPicker("quota_exhausted", false),
    onSwitch: () => void openSwitchPicker(endRef.current ?? "manual-switch", endRef.current !== null),
    onEnd,
    onOpenReview,
    closeReview: () => setReviewTarget(null),
    reviewSent,
    closeSwitch: () => setSwitchRequest(null),
    switchMachine,
    booked,
    openPast,
    closePast: () => {
      pastPick.current++;
      setPast(null);
    },
    setPastText,
    continuePastInLive,
    continuePastElsewhere,
    quickRentFromPast,
    cancelOrder,
    cancelling,
    cancelError,
    dropHandoff: () => {
      setProjectHandoff(root, null);
      projectChanged.current();
    },
    clearNotice: () => setNotice(null),
    setNotice,
  };
}
