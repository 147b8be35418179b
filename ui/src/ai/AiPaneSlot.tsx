import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { findProject, orderChain } from "../projects/store";
import type { ReviewTarget } from "../market/listing";
import { ReviewForm, ReviewsModal, SessionReviewDialog } from "../reviews";
import { AiChatPane } from "./AiChatPane";
import { PastConversationView } from "./PastConversationView";
import { ProjectRoot } from "./projectPath";
import { ProjectAiIdle } from "./ProjectAiIdle";
import { SwitchingView } from "./SwitchingView";
import { isStarting, settledOf } from "./sessionState";
import { SwitchMachinePicker } from "./SwitchMachinePicker";
import type { WorkspaceSession } from "./useWorkspaceSession";
import { useWorkspace, WorkspaceContext } from "../workspace/WorkspaceActions";

// What the workspace gives the right-hand AI pane: the project and its session. What the other panes want from
// the chat and the ways back into the workspace come through its context (`WorkspaceActions`).
export interface AiPaneSlotProps {
  root: string;
  session: WorkspaceSession;
  // A past conversation the user picked in the project's conversation list (key: the moment it was picked).
  conversation?: { orderId: string; orderNo?: string; title?: string; key: number } | null;
}

// The right-hand pane of the workspace: a past conversation over whatever the session's mode shows (the live or
// ended chat, the conversation being carried to another machine, or the pane of a project without a running AI).
export function AiPaneSlot(props: AiPaneSlotProps) {
  const { session } = props;
  const review = session.state.reviewTarget;
  const navigate = useNavigate();
  const [reviews, setReviews] = useState<ReviewTarget | null>(null);
  const request = session.state.switchRequest;
  return (
    <ProjectRoot.Provider value={props.root}>
      <AiPaneContent {...props} />
      {request && (
        <SwitchMachinePicker
          request={request}
          onQuickSwitch={() => session.switchMachine()}
          onSelectListing={(id) => session.switchMachine(id)}
          onInspectReviews={setReviews}
          onOpenWallet={() => {
            session.closeSwitch();
            navigate("/wallet");
          }}
          onClose={session.closeSwitch}
        />
      )}
      {reviews && <ReviewsModal target={reviews} onClose={() => setReviews(null)} />}
      {review && (
        <SessionReviewDialog
          orderId={review.orderId}
          orderNo={review.orderNo}
          sellerName={review.sellerName}
          onSent={session.reviewSent}
          onClose={session.closeReview}
        />
      )}
    </ProjectRoot.Provider>
  );
}

function AiPaneContent(props: AiPaneSlotProps) {
  const { root, session, conversation } = props;
  const workspace = useWorkspace();
  const navigate = useNavigate();
  const openPast = session.openPast;

  useEffect(() => {
    if (conversation)
      openPast({ orderId: conversation.orderId, orderNo: conversation.orderNo ?? "", title: conversation.title ?? "" });
    // Each pick (a new key) opens the view once.
  }, [conversation?.key]);

  const { phase, past } = session.state;
  const starting = isStarting(phase);
  const shown = settledOf(phase);
  const shownSession = shown.mode === "live" || shown.mode === "ended" ? shown.session : null;
  const shownInfo = shownSession?.info ?? null;
  const chain = useMemo(() => (shownInfo ? orderChain(root, shownInfo.orderId) : []), [root, shownInfo]);

  let pastView: ReactNode = null;
  if (past) {
    const viewed = past.conversation;
    const reviewable = session.orders.find((order) => order.id === viewed.orderId && order.canReview);
    pastView = (
      <PastConversationView
        past={viewed}
        text={past.text}
        busy={past.busy}
        live={session.liveOrderId !== null}
        liveSellerName={session.activeOrder?.sellerName ?? ""}
        // Renting quickly is offered only once the orders list says no order is active.
        hasActiveOrder={session.activeOrder !== null || !session.ordersRead}
        onText={session.setPastText}
        onClose={session.closePast}
        onContinueInLive={session.continuePastInLive}
        onChooseMachine={session.continuePastElsewhere}
        onQuickRent={session.quickRentFromPast}
        onOpenFile={workspace.openFile}
        review={
          reviewable && (
            <ReviewForm
              key={reviewable.id}
              orderId={reviewable.id}
              sellerName={reviewable.sellerName}
              compact
              onSent={session.refreshOrders}
            />
          )
        }
      />
    );
  }

  // A past conversation covers a live chat without ending it: the chat stays mounted under the view, so what is typed
  // in its box, the reply streaming meanwhile and a command waiting for approval (its dialog shows over the view) are
  // all still there when the view closes. Any other pane (an ended chat holds none of these) gives way to the view.
  if (pastView && shown.mode !== "live") return pastView;
  switch (shown.mode) {
    case "live":
    case "ended":
      return covered(
        pastView,
        // Text handed to the chat waits while a past conversation covers it.
        <WorkspaceContext.Provider value={pastView && workspace.insert ? { ...workspace, insert: null } : workspace}>
          <AiChatPane
            key={shown.session.info.sessionId}
            info={shown.session.info}
            order={session.sessionOrder ?? session.activeOrder}
            endedReason={shown.mode === "ended" ? shown.reason : null}
            chain={chain}
            prefill={shown.session.prefill}
            resume={shown.session.resume}
            onQuota={session.onQuota}
            onEnded={session.onEnded}
            onSwitch={session.onSwitch}
            onEnd={session.onEnd}
            ending={session.ending}
            onOpenWallet={() => navigate("/wallet")}
            onOpenReview={session.onOpenReview}
            onResumeHandled={session.resumeHandled}
          />
        </WorkspaceContext.Provider>,
      );
    case "switching":
      return (
        <SwitchingView
          title={shown.carried.title}
          items={shown.carried.items}
          sellerName={session.activeOrder ? (session.activeOrder.sellerName ?? "") : null}
          startError={shown.startError}
          starting={starting}
          onRetry={session.activeOrder ? session.retryStart : null}
          onCollapse={session.dropSwitching}
          onOpenFile={workspace.openFile}
        />
      );
    case "idle":
      return (
        <ProjectAiIdle
          ordersRead={session.ordersRead}
          ordersError={session.ordersError}
          activeOrder={session.activeOrder}
          canEnter={session.canEnter}
          starting={starting}
          startError={shown.startError}
          notice={session.state.notice}
          hasHandoff={!!findProject(root)?.handoff}
          cancelling={session.cancelling}
          cancelError={session.cancelError}
          onOpenMarket={workspace.openMarket}
          onRetry={session.retryStart}
          onCancel={session.cancelOrder}
          onDropHandoff={session.dropHandoff}
        />
      );
  }
}

// The pane with `over` (when given) laid over it, covering it whole. The pane keeps its place in the tree either
// way, so laying something over it never mounts it anew.
function covered(over: ReactNode, under: ReactNode) {
  return (
    <div className="relative h-full">
      {under}
      {over && <div className="absolute inset-0 z-10 bg-surface">{over}</div>}
    </div>
  );
}
