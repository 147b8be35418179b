import { useCallback, useRef, type Dispatch, type RefObject } from "react";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { randomId } from "../lib/ids";
import { apiClient } from "../native/api";
import { alertDialog } from "../native/dialog";
import { errorText } from "../native/invoke";
import { addProjectOrder, linkOrderChain, orderChain } from "../projects/store";
import { loadChainTranscript } from "./journal";
import { conversationTitle, RESUME_PROMPT } from "./lifecycle";
import { liveSessionOf, type PastView, type SessionAction, type SessionState } from "./sessionState";

// A past conversation of the project over the AI pane: opening it (only the one picked last is shown), and the
// ways to continue it: in the live session, on a machine the picker finds, or on a quickly matched new one.
export function usePastConversation({
  root,
  past,
  current,
  dispatch,
  saveHandoff,
  projectChanged,
  reload,
}: {
  root: string;
  past: PastView | null;
  // The latest state, for what runs after an await.
  current: RefObject<SessionState>;
  dispatch: Dispatch<SessionAction>;
  saveHandoff: (orderId: string) => Promise<string>;
  projectChanged: RefObject<() => void>;
  reload: RefObject<() => Promise<void>>;
}) {
  const pastPick = useRef(0);

  const openPast = useCallback(
    (entry: { orderId: string; orderNo: string; title: string }) => {
      // An ended session no longer counts: its conversation opens like any past one.
      if (liveSessionOf(current.current.phase)?.orderId === entry.orderId) {
        pastPick.current++;
        dispatch({ type: "pastClosed" });
        return;
      }
      dispatch({ type: "pastOpening" });
      const title = conversationTitle(entry.orderNo, entry.title || "Hội thoại");
      // Only the conversation picked last is shown, however the loads finish.
      const mine = ++pastPick.current;
      void loadChainTranscript(root, orderChain(root, entry.orderId)).then(
        (items) =>
          mine === pastPick.current &&
          dispatch({ type: "pastLoaded", conversation: { orderId: entry.orderId, orderNo: entry.orderNo, title, items } }),
      );
    },
    [root],
  );

  const continuePastInLive = useCallback(() => {
    if (!past || past.busy) return;
    const viewed = past.conversation;
    dispatch({ type: "pastBusy", busy: true });
    void saveHandoff(viewed.orderId)
      .then((markdown) => {
        // The session may have ended while the handoff was written: the view stays, with what was typed, and offers
        // what is left to do without a live session.
        if (!liveSessionOf(current.current.phase)) return;
        const prompt = past.text.trim() || RESUME_PROMPT;
        dispatch({
          type: "resumeAsked",
          resume: {
            id: randomId(),
            label: viewed.orderNo || viewed.title,
            displayPrompt: prompt,
            promptText: prompt,
            ...(markdown ? { context: markdown } : {}),
          },
        });
        dispatch({ type: "pastClosed" });
      })
      .finally(() => dispatch({ type: "pastBusy", busy: false }));
  }, [past, saveHandoff]);

  const continuePastElsewhere = useCallback(() => {
    if (!past || past.busy) return;
    const viewed = past.conversation;
    dispatch({ type: "pastBusy", busy: true });
    void saveHandoff(viewed.orderId)
      .then(() =>
        dispatch({
          type: "switchAsked",
          request: {
            source: "history",
            orderId: viewed.orderId,
            orderNo: viewed.orderNo,
            sellerName: "phiên trước",
            providerCode: "",
            reason: "resume-history",
            ended: true,
            customPrompt: past.text.trim(),
            title: viewed.title,
            priorItems: viewed.items,
          },
        }),
      )
      .finally(() => dispatch({ type: "pastBusy", busy: false }));
  }, [past, saveHandoff]);

  // "Thuê nhanh & code tiếp": the conversation goes on with a new quickly matched machine. One order per click: the
  // guard holds until the order is stored in the project and the orders are read again.
  const rent = useSubmitOnce(past?.conversation.orderId);
  const quickRentFromPast = useCallback(() => {
    if (!past || past.busy) return;
    const viewed = past;
    const body = { providerCode: null };
    void rent
      .run(async (idempotencyKey) => {
        dispatch({ type: "pastBusy", busy: true });
        try {
          await saveHandoff(viewed.conversation.orderId);
          dispatch({
            type: "carried",
            carried: { title: viewed.conversation.title, items: viewed.conversation.items },
            nextTurn: viewed.text.trim() || RESUME_PROMPT,
            leaving: false,
          });
          const created = await apiClient.post<{ id?: unknown }>("/api/v1/orders/quick", body, { idempotencyKey });
          if (typeof created?.id !== "string") throw new Error("Không tạo được đơn mới.");
          addProjectOrder(root, created.id);
          linkOrderChain(root, created.id, viewed.conversation.orderId);
          projectChanged.current();
          dispatch({ type: "notice", notice: null });
          await reload.current();
        } catch (error) {
          dispatch({ type: "carryFailed", past: { ...viewed, busy: false } });
          throw error;
        } finally {
          dispatch({ type: "pastBusy", busy: false });
        }
      }, body)
      .then((outcome) => outcome.status === "failed" && alertDialog(errorText(outcome.error)));
  }, [past, rent, root, saveHandoff]);

  return {
    open: openPast,
    close: () => {
      pastPick.current++;
      dispatch({ type: "pastClosed" });
    },
    // A load still running is no longer shown (the pane moves on to another machine).
    forget: () => {
      pastPick.current++;
    },
    continueInLive: continuePastInLive,
    continueElsewhere: continuePastElsewhere,
    quickRent: quickRentFromPast,
  };
}
