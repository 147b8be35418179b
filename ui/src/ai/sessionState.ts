import { RESUME_PROMPT } from "./lifecycle";
import type { BuyerSessionInfo, ChatItem, PaneNotice, PastConversation, ResumeRequest } from "./types";

// The rented session of a workspace as one state and the moves between its modes. Every change goes through
// `sessionReducer`; side effects (commands, the project record, reloads) stay in the hook that dispatches.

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

// A conversation carried to the next machine, shown while that machine is matched and connected.
export interface CarriedConversation {
  title: string;
  items: ChatItem[];
}

// The native session the chat pane shows, with what its compose box is handed.
export interface RunningSession {
  info: BuyerSessionInfo;
  prefill: string | null;
  resume: ResumeRequest | null;
}

// The pane's mode once no start is running.
export type SettledPhase =
  // No session: the idle pane, with why the last start failed when it did.
  | { mode: "idle"; startError: string | null }
  // The conversation going to another machine, until that machine's session starts.
  | { mode: "switching"; carried: CarriedConversation; startError: string | null }
  | { mode: "live"; session: RunningSession }
  // An ended session's pane stays to show the end; it no longer serves the workspace.
  | { mode: "ended"; session: RunningSession; reason: string };

// A start runs in front of a settled mode, which the pane keeps showing (with a spinner where it has one).
export type SessionPhase = SettledPhase | { mode: "starting"; behind: SettledPhase };

// A past conversation shown over the pane, with the message typed to continue it.
export interface PastView {
  conversation: PastConversation;
  text: string;
  busy: boolean;
}

export interface SessionState {
  phase: SessionPhase;
  past: PastView | null;
  // The first turn of the next session that starts (after a switch): sent once, then cleared.
  nextTurn: string | null;
  // The resume prompt once a session of this visit was given a handoff: every chat pane created later in the visit
  // starts with it in its compose box (nothing is sent).
  prefill: string | null;
  switchRequest: SwitchRequest | null;
  reviewTarget: ReviewTarget | null;
  notice: PaneNotice | null;
}

export type SessionAction =
  | { type: "startBegan" }
  | { type: "startFailed"; error: string }
  // A running native session for this order and folder taken over as it is.
  | { type: "reused"; info: BuyerSessionInfo }
  // A new session; `handoff` says whether it was given the previous one's handoff.
  | { type: "started"; info: BuyerSessionInfo; handoff: boolean; resumeId: string }
  | { type: "ended"; reason: string }
  // The conversation goes to a new machine: `leaving` when the session in view is left or ended for it.
  | { type: "carried"; carried: CarriedConversation; nextTurn: string; leaving: boolean }
  // Creating the next order failed: the carried view goes (the past conversation comes back when given).
  | { type: "carryFailed"; past?: PastView }
  | { type: "switchingDropped" }
  | { type: "resumeAsked"; resume: ResumeRequest }
  | { type: "resumeHandled" }
  | { type: "pastOpening" }
  | { type: "pastLoaded"; conversation: PastConversation }
  | { type: "pastClosed" }
  | { type: "pastText"; text: string }
  | { type: "pastBusy"; busy: boolean }
  | { type: "switchAsked"; request: SwitchRequest }
  // The old order of this request is over: a retry only leaves.
  | { type: "switchOrderEnded"; request: SwitchRequest }
  | { type: "switchClosed" }
  | { type: "reviewAsked"; target: ReviewTarget }
  | { type: "reviewClosed" }
  | { type: "reviewSent" }
  | { type: "notice"; notice: PaneNotice | null };

export const INITIAL_SESSION_STATE: SessionState = {
  phase: { mode: "idle", startError: null },
  past: null,
  nextTurn: null,
  prefill: null,
  switchRequest: null,
  reviewTarget: null,
  notice: null,
};

// The mode the pane shows: behind a running start, the one it started from.
export function settledOf(phase: SessionPhase): SettledPhase {
  return phase.mode === "starting" ? phase.behind : phase;
}

export function isStarting(phase: SessionPhase): boolean {
  return phase.mode === "starting";
}

// The session the chat pane shows (live or ended), or null.
export function sessionOf(phase: SessionPhase): RunningSession | null {
  const shown = settledOf(phase);
  return shown.mode === "live" || shown.mode === "ended" ? shown.session : null;
}

// The session that serves the workspace now: live and not ended.
export function liveSessionOf(phase: SessionPhase): BuyerSessionInfo | null {
  const shown = settledOf(phase);
  return shown.mode === "live" ? shown.session.info : null;
}

export function endReasonOf(phase: SessionPhase): string | null {
  const shown = settledOf(phase);
  return shown.mode === "ended" ? shown.reason : null;
}

export function startErrorOf(phase: SessionPhase): string | null {
  const shown = settledOf(phase);
  return shown.mode === "idle" || shown.mode === "switching" ? shown.startError : null;
}

// Applies a change to the settled mode, in front of which a start may be running.
function settle(phase: SessionPhase, change: (shown: SettledPhase) => SettledPhase): SessionPhase {
  if (phase.mode !== "starting") return change(phase);
  const behind = change(phase.behind);
  return behind === phase.behind ? phase : { mode: "starting", behind };
}

function withSession(phase: SessionPhase, change: (session: RunningSession) => RunningSession): SessionPhase {
  return settle(phase, (shown) =>
    shown.mode === "live" || shown.mode === "ended" ? { ...shown, session: change(shown.session) } : shown,
  );
}

function withPhase(state: SessionState, phase: SessionPhase): SessionState {
  return phase === state.phase ? state : { ...state, phase };
}

export function sessionReducer(state: SessionState, action: SessionAction): SessionState {
  const { phase } = state;
  switch (action.type) {
    case "startBegan": {
      if (phase.mode === "starting") return state;
      const behind: SettledPhase = phase.mode === "idle" || phase.mode === "switching" ? { ...phase, startError: null } : phase;
      return withPhase(state, { mode: "starting", behind });
    }
    case "startFailed": {
      // Shown by the idle and switching panes. An ended pane gives way to the idle one, which says why the next
      // order could not start and offers to try again (the ended conversation stays in the project's history); a
      // live session's pane stays as it was.
      const behind = settledOf(phase);
      if (behind.mode === "ended") return withPhase(state, { mode: "idle", startError: action.error });
      return withPhase(
        state,
        behind.mode === "idle" || behind.mode === "switching" ? { ...behind, startError: action.error } : behind,
      );
    }
    case "reused":
      return withPhase(state, { mode: "live", session: { info: action.info, prefill: state.prefill, resume: null } });
    case "started": {
      const pending = state.nextTurn;
      // The turn carried from the previous machine goes first; without one, a handoff is offered as a prompt, and
      // the offer stays for the panes of later sessions in this visit.
      const prefill = !pending && action.handoff ? RESUME_PROMPT : state.prefill;
      return {
        ...state,
        phase: {
          mode: "live",
          session: {
            info: action.info,
            prefill: pending ? null : prefill,
            resume: pending ? { id: action.resumeId, displayPrompt: pending, promptText: pending } : null,
          },
        },
        nextTurn: null,
        prefill,
        notice: null,
      };
    }
    case "ended":
      return withPhase(
        state,
        settle(phase, (shown) =>
          shown.mode === "live" || shown.mode === "ended" ? { mode: "ended", session: shown.session, reason: action.reason } : shown,
        ),
      );
    case "carried":
      return {
        ...state,
        // A session still in view keeps the pane until the next one starts, unless it is being left for this.
        phase: settle(phase, (shown) =>
          action.leaving || shown.mode === "idle" || shown.mode === "switching"
            ? { mode: "switching", carried: action.carried, startError: startErrorOf(shown) }
            : shown,
        ),
        past: null,
        nextTurn: action.nextTurn,
      };
    case "carryFailed":
      return {
        ...state,
        phase: settle(phase, (shown) => (shown.mode === "switching" ? { mode: "idle", startError: shown.startError } : shown)),
        past: action.past ?? state.past,
        nextTurn: null,
      };
    case "switchingDropped":
      return withPhase(
        state,
        settle(phase, (shown) => (shown.mode === "switching" ? { mode: "idle", startError: shown.startError } : shown)),
      );
    case "resumeAsked":
      return withPhase(state, withSession(phase, (session) => ({ ...session, resume: action.resume })));
    case "resumeHandled":
      return withPhase(state, withSession(phase, (session) => (session.resume ? { ...session, resume: null } : session)));
    case "pastOpening":
      return state.past ? { ...state, past: { ...state.past, text: "" } } : state;
    case "pastLoaded":
      return {
        ...state,
        past: { conversation: action.conversation, text: state.past?.text ?? "", busy: state.past?.busy ?? false },
      };
    case "pastClosed":
      return state.past ? { ...state, past: null } : state;
    case "pastText":
      return state.past ? { ...state, past: { ...state.past, text: action.text } } : state;
    case "pastBusy":
      return state.past ? { ...state, past: { ...state.past, busy: action.busy } } : state;
    case "switchAsked":
      return { ...state, switchRequest: action.request };
    case "switchOrderEnded":
      return state.switchRequest === action.request
        ? { ...state, switchRequest: { ...action.request, ended: true } }
        : state;
    case "switchClosed":
      return { ...state, switchRequest: null };
    case "reviewAsked":
      return { ...state, reviewTarget: action.target };
    case "reviewClosed":
      return { ...state, reviewTarget: null };
    case "reviewSent":
      return {
        ...state,
        reviewTarget: null,
        notice: state.reviewTarget
          ? { text: `Cảm ơn bạn đã gửi đánh giá cho ${state.reviewTarget.sellerName}!`, tone: "neutral" }
          : state.notice,
      };
    case "notice":
      return { ...state, notice: action.notice };
  }
}
