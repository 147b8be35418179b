import { describe, expect, it } from "vitest";
import { RESUME_PROMPT } from "../../src/ai/lifecycle";
import {
  endReasonOf,
  INITIAL_SESSION_STATE,
  isStarting,
  liveSessionOf,
  sessionOf,
  sessionReducer,
  startErrorOf,
  type PastView,
  type SessionAction,
  type SessionPhase,
  type SessionState,
  type SwitchRequest,
} from "../../src/ai/sessionState";
import type { BuyerSessionInfo } from "../../src/ai/types";

const info = (orderId: string): BuyerSessionInfo => ({ orderId, sessionId: `s-${orderId}`, provider: "claude", endsAt: "", root: "/p" });
const A = info("A");
const B = info("B");
const CARRIED = { title: "#1 · Bình", items: [] };
const PAST: PastView = { conversation: { orderId: "P", orderNo: "#P", title: "#P · Cũ", items: [] }, text: "làm tiếp", busy: false };
const REQUEST: SwitchRequest = { source: "live", orderId: "A", orderNo: "#A", sellerName: "Bình", providerCode: "claude", reason: "quota_exhausted", ended: false };

const idle = (startError: string | null = null): SessionPhase => ({ mode: "idle", startError });
const live = (i = A, more: { prefill?: string | null; resume?: null | { id: string; displayPrompt: string; promptText: string } } = {}): SessionPhase => ({
  mode: "live",
  session: { info: i, prefill: more.prefill ?? null, resume: more.resume ?? null },
});
const ended = (reason: string, i = A): SessionPhase => ({ mode: "ended", session: { info: i, prefill: null, resume: null }, reason });
const switching = (startError: string | null = null): SessionPhase => ({ mode: "switching", carried: CARRIED, startError });
const starting = (behind: SessionPhase): SessionPhase => ({ mode: "starting", behind: behind as Exclude<SessionPhase, { mode: "starting" }> });

const at = (phase: SessionPhase, more: Partial<SessionState> = {}): SessionState => ({ ...INITIAL_SESSION_STATE, phase, ...more });
const run = (state: SessionState, actions: SessionAction[]) => actions.reduce(sessionReducer, state);

// What the pane shows, in words: the mode (with "…" while a start runs) and what the mode carries.
function shown(state: SessionState): string {
  const { phase } = state;
  const session = sessionOf(phase);
  const parts = [
    `${isStarting(phase) ? "…" : ""}${phase.mode === "starting" ? phase.behind.mode : phase.mode}`,
    session ? `order ${session.info.orderId}` : "",
    endReasonOf(phase) ? `ended ${endReasonOf(phase)}` : "",
    startErrorOf(phase) ? `error ${startErrorOf(phase)}` : "",
    session?.prefill ? "prefilled" : "",
    session?.resume ? `resume ${session.resume.promptText}` : "",
  ];
  return parts.filter(Boolean).join(", ");
}

describe("the session's modes and the moves between them", () => {
  const cases: { name: string; from: SessionState; actions: SessionAction[]; shows: string; then?: (s: SessionState) => void }[] = [
    { name: "a start runs in front of the idle pane and clears its last failure", from: at(idle("x")), actions: [{ type: "startBegan" }], shows: "…idle" },
    { name: "a failed start goes back to idle with why", from: at(idle()), actions: [{ type: "startBegan" }, { type: "startFailed", error: "Lỗi" }], shows: "idle, error Lỗi" },
    { name: "a second start while one runs changes nothing", from: at(starting(idle())), actions: [{ type: "startBegan" }], shows: "…idle" },
    {
      name: "a start succeeds: live, the notice cleared",
      from: at(idle(), { notice: { text: "Cảm ơn", tone: "neutral" } }),
      actions: [{ type: "startBegan" }, { type: "started", info: A, handoff: false, resumeId: "r" }],
      shows: "live, order A",
      then: (s) => expect(s.notice).toBeNull(),
    },
    {
      name: "a start with the previous session's handoff prefills the resume prompt",
      from: at(idle()),
      actions: [{ type: "startBegan" }, { type: "started", info: A, handoff: true, resumeId: "r" }],
      shows: "live, order A, prefilled",
    },
    {
      name: "the handoff's prompt stays for every later pane of the visit, a new session's or one taken over",
      from: at(idle()),
      actions: [
        { type: "startBegan" },
        { type: "started", info: A, handoff: true, resumeId: "r" },
        { type: "ended", reason: "time-up" },
        { type: "startBegan" },
        { type: "started", info: B, handoff: false, resumeId: "r2" },
      ],
      shows: "live, order B, prefilled",
      then: (s) => expect(run(s, [{ type: "startBegan" }, { type: "reused", info: A }]).phase).toMatchObject({ session: { prefill: RESUME_PROMPT } }),
    },
    {
      name: "a start after a switch sends the carried turn once, instead of the prefill",
      from: at(switching(), { nextTurn: "tiếp đi" }),
      actions: [{ type: "startBegan" }, { type: "started", info: B, handoff: true, resumeId: "r" }],
      shows: "live, order B, resume tiếp đi",
      then: (s) => expect(s.nextTurn).toBeNull(),
    },
    {
      name: "a running session taken over keeps the carried turn and the notice for the next start",
      from: at(idle(), { nextTurn: "tiếp đi", notice: { text: "n", tone: "neutral" } }),
      actions: [{ type: "startBegan" }, { type: "reused", info: A }],
      shows: "live, order A",
      then: (s) => expect([s.nextTurn, s.notice?.text]).toEqual(["tiếp đi", "n"]),
    },
    { name: "a start failing behind the switching view shows there", from: at(starting(switching())), actions: [{ type: "startFailed", error: "Lỗi" }], shows: "switching, error Lỗi" },
    { name: "a start failing behind a live session leaves its pane as it was", from: at(starting(live())), actions: [{ type: "startFailed", error: "Lỗi" }], shows: "live, order A" },
    { name: "a start of the next order failing behind an ended pane shows why in the idle pane", from: at(starting(ended("time-up"))), actions: [{ type: "startFailed", error: "Lỗi" }], shows: "idle, error Lỗi" },
    { name: "a start of the next order runs behind an ended pane", from: at(ended("time-up")), actions: [{ type: "startBegan" }, { type: "started", info: B, handoff: false, resumeId: "r" }], shows: "live, order B" },
    { name: "an end is recorded on the live session", from: at(live()), actions: [{ type: "ended", reason: "idle-timeout" }], shows: "ended, order A, ended idle-timeout" },
    { name: "a later end replaces the reason", from: at(ended("idle-timeout")), actions: [{ type: "ended", reason: "buyer-ended" }], shows: "ended, order A, ended buyer-ended" },
    { name: "an end without a session changes nothing", from: at(idle()), actions: [{ type: "ended", reason: "x" }], shows: "idle" },
    { name: "an end behind a running start is recorded there", from: at(starting(live())), actions: [{ type: "ended", reason: "x" }], shows: "…ended, order A, ended x" },
    {
      name: "a switch leaves the session: the carried conversation shows, the past one closes",
      from: at(ended("quota_exhausted"), { past: PAST }),
      actions: [{ type: "carried", carried: CARRIED, nextTurn: RESUME_PROMPT, leaving: true }],
      shows: "switching",
      then: (s) => expect([s.past, s.nextTurn]).toEqual([null, RESUME_PROMPT]),
    },
    {
      name: "a conversation carried from the past keeps a session's pane in front until the next one starts",
      from: at(ended("time-up"), { past: PAST }),
      actions: [{ type: "carried", carried: CARRIED, nextTurn: "làm tiếp", leaving: false }],
      shows: "ended, order A, ended time-up",
      then: (s) => expect([s.past, s.nextTurn]).toEqual([null, "làm tiếp"]),
    },
    { name: "carried over the idle pane it shows with the last failure", from: at(idle("Lỗi")), actions: [{ type: "carried", carried: CARRIED, nextTurn: "t", leaving: false }], shows: "switching, error Lỗi" },
    {
      name: "a failed new order drops the carried view and turn, and gives the past conversation back",
      from: at(switching(), { nextTurn: "t" }),
      actions: [{ type: "carryFailed", past: PAST }],
      shows: "idle",
      then: (s) => expect([s.past, s.nextTurn]).toEqual([PAST, null]),
    },
    {
      name: "collapsing the carried view keeps the turn for the next start",
      from: at(switching("Lỗi"), { nextTurn: "t" }),
      actions: [{ type: "switchingDropped" }],
      shows: "idle, error Lỗi",
      then: (s) => expect(s.nextTurn).toBe("t"),
    },
    { name: "collapsing does nothing to a session's pane", from: at(live()), actions: [{ type: "switchingDropped" }], shows: "live, order A" },
    {
      name: "a past conversation continued in the live session asks it to resume; handled clears it",
      from: at(live()),
      actions: [{ type: "resumeAsked", resume: { id: "r", displayPrompt: "p", promptText: "p" } }],
      shows: "live, order A, resume p",
    },
    { name: "a handled resume is cleared", from: at(live(A, { resume: { id: "r", displayPrompt: "p", promptText: "p" } })), actions: [{ type: "resumeHandled" }], shows: "live, order A" },
    { name: "a resume without a session is dropped", from: at(idle()), actions: [{ type: "resumeAsked", resume: { id: "r", displayPrompt: "p", promptText: "p" } }], shows: "idle" },
  ];

  it.each(cases)("$name", ({ from, actions, shows, then }) => {
    const state = run(from, actions);
    expect(shown(state)).toBe(shows);
    then?.(state);
  });

  it.each([
    { phase: live(), live: "A", session: "A" },
    { phase: ended("x"), live: null, session: "A" },
    { phase: starting(live()), live: "A", session: "A" },
    { phase: switching(), live: null, session: null },
    { phase: idle(), live: null, session: null },
  ])("in $phase.mode the workspace's live order is $live and the pane's session $session", ({ phase, live, session }) => {
    expect(liveSessionOf(phase)?.orderId ?? null).toBe(live);
    expect(sessionOf(phase)?.info.orderId ?? null).toBe(session);
  });
});

describe("what lies over the modes", () => {
  const cases: { name: string; from: SessionState; actions: SessionAction[]; expect: Partial<SessionState> }[] = [
    {
      name: "opening another conversation empties the typed text; its load keeps what was typed since and the guard",
      from: at(idle(), { past: { ...PAST, busy: true } }),
      actions: [{ type: "pastOpening" }, { type: "pastText", text: "mới" }, { type: "pastLoaded", conversation: { ...PAST.conversation, orderId: "Q" } }],
      expect: { past: { conversation: { ...PAST.conversation, orderId: "Q" }, text: "mới", busy: true } },
    },
    { name: "text and the guard need a shown conversation", from: at(idle()), actions: [{ type: "pastText", text: "x" }, { type: "pastBusy", busy: true }], expect: { past: null } },
    { name: "closing the conversation", from: at(live(), { past: PAST }), actions: [{ type: "pastClosed" }], expect: { past: null } },
    {
      name: "the old order of the picker's request ended: a retry only leaves",
      from: at(switching(), { switchRequest: REQUEST }),
      actions: [{ type: "switchOrderEnded", request: REQUEST }],
      expect: { switchRequest: { ...REQUEST, ended: true } },
    },
    {
      name: "an end of another request leaves the shown one alone",
      from: at(switching(), { switchRequest: REQUEST }),
      actions: [{ type: "switchOrderEnded", request: { ...REQUEST } }],
      expect: { switchRequest: REQUEST },
    },
    { name: "the picker closes", from: at(live(), { switchRequest: REQUEST }), actions: [{ type: "switchClosed" }], expect: { switchRequest: null } },
    {
      name: "a sent review thanks the seller",
      from: at(ended("buyer-ended"), { reviewTarget: { orderId: "A", orderNo: "#A", sellerName: "Bình" } }),
      actions: [{ type: "reviewSent" }],
      expect: { reviewTarget: null, notice: { text: "Cảm ơn bạn đã gửi đánh giá cho Bình!", tone: "neutral" } },
    },
    { name: "a review sent twice thanks once", from: at(idle()), actions: [{ type: "reviewSent" }], expect: { reviewTarget: null, notice: null } },
  ];

  it.each(cases)("$name", ({ from, actions, expect: wanted }) => {
    expect(run(from, actions)).toMatchObject(wanted);
  });
});
