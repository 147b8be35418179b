import { randomId } from "../lib/ids";
import { initialMeter, meterAfterTurn, meterAfterUsage, meterWithKnown, type UsageMeter, type UsedBefore } from "./meter";
import type { ApprovalRequest, BuyerSessionInfo, ChatItem, NoticeTone, SessionOrder } from "./types";
import { endReasonNotice } from "./vocab";

// The state of one session's chat pane and how events change it. Every event is applied to the latest state, one
// at a time, so several events arriving in one tick never lose an item.

export interface ChatState {
  items: ChatItem[];
  // The assistant item being streamed, if any.
  streamingId: string | null;
  busy: boolean;
  // The connection as last reported: "connecting", "secure", "ready", "reconnecting", "closed", "ended".
  connection: string;
  endReason: string | null;
  // Approval questions waiting for the buyer, oldest first; the first is shown.
  approvals: ApprovalRequest[];
  meter: UsageMeter;
  historyReady: boolean;
  // The running turn's checkpoint ("checkpoint" event), given to the tool cards that finish in that turn.
  turnCheckpoint: string | null;
}

export type ChatAction =
  | { type: "session"; kind: string; payload: unknown; order: SessionOrder | null }
  | { type: "deltas"; text: string }
  | { type: "server"; event: string; payload: unknown; info: BuyerSessionInfo }
  | { type: "history"; items: ChatItem[]; used?: UsedBefore; order?: SessionOrder | null }
  | { type: "order"; order: SessionOrder | null }
  | { type: "append"; items: ChatItem[] }
  | { type: "busy"; busy: boolean }
  | { type: "endReason"; reason: string }
  | { type: "catchUp"; state: unknown }
  | { type: "answered"; callId: string };

export const HISTORY_READY_NOTICE = "↑ Lịch sử & ngữ cảnh đã sẵn sàng.";
export const QUOTA_NOTICE =
  "Người cho thuê đã hết quota token. Lượt lỗi này không bị tính tiền — bạn có thể bấm “Đổi máy” để làm tiếp.";
export const OUTPUT_LINES_KEPT = 400;

// A session whose checkpoints are off says so first: none of the agent's changes can be taken back.
export function initialChatState(
  order: SessionOrder | null,
  endedReason: string | null,
  checkpointsError?: string,
): ChatState {
  return {
    items: checkpointsError ? [notice(checkpointsError, "danger")] : [],
    streamingId: null,
    busy: false,
    connection: "connecting",
    endReason: endedReason || null,
    approvals: [],
    meter: initialMeter(order),
    historyReady: false,
    turnCheckpoint: null,
  };
}

export function isEnded(state: ChatState): boolean {
  return state.connection === "ended" || state.endReason !== null;
}

export function isUsable(state: ChatState): boolean {
  return !isEnded(state) && (state.connection === "secure" || state.connection === "ready");
}

export function notice(text: string, tone: NoticeTone): ChatItem {
  return { kind: "notice", id: randomId(), text, tone };
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

function append(state: ChatState, ...items: ChatItem[]): ChatState {
  return { ...state, items: [...state.items, ...items] };
}

// Changes the item with the given id (nothing when there is none). Looked for from the end: the item a stream or a
// tool call changes is nearly always among the last.
function updateItem(state: ChatState, id: string, change: (item: ChatItem) => ChatItem | null): ChatState {
  const index = state.items.findLastIndex((item) => item.id === id);
  if (index < 0) return state;
  const next = change(state.items[index]);
  if (!next) return state;
  const items = state.items.slice();
  items[index] = next;
  return { ...state, items };
}

// The card keeps the last OUTPUT_LINES_KEPT lines and the newest one, however the lines were gathered.
function keptOutput(output: string[], added: string[]): string[] {
  return [...output, ...added].slice(-(OUTPUT_LINES_KEPT + 1));
}

function appendDelta(state: ChatState, piece: string): ChatState {
  if (state.streamingId) {
    return updateItem(state, state.streamingId, (item) =>
      item.kind === "assistant" ? { ...item, text: item.text + piece } : null,
    );
  }
  const item: ChatItem = { kind: "assistant", id: randomId(), text: piece, streaming: true };
  return { ...append(state, item), streamingId: item.id };
}

// Records an end: the pane stops being busy, its approvals go (the native side denies them), and the first
// recorded reason adds its notice.
function ended(state: ChatState, reason: string, connection: string): ChatState {
  let next: ChatState = { ...state, connection, busy: false, streamingId: null, approvals: [] };
  if (state.endReason === null) {
    const { text: message, tone } = endReasonNotice(reason);
    next = append({ ...next, endReason: reason }, notice(message, tone));
  }
  return next;
}

function finishStream(state: ChatState): ChatState {
  if (!state.streamingId) return state;
  const id = state.streamingId;
  return {
    ...updateItem(state, id, (item) => (item.kind === "assistant" ? { ...item, streaming: false } : null)),
    streamingId: null,
  };
}

function agentEvent(state: ChatState, event: Record<string, unknown>, order: SessionOrder | null): ChatState {
  switch (event.kind) {
    case "text_delta":
      return appendDelta(state, text(event.text));
    case "assistant_text": {
      if (state.streamingId) {
        const id = state.streamingId;
        return {
          ...updateItem(state, id, (item) =>
            item.kind === "assistant" ? { ...item, text: text(event.text), streaming: false } : null,
          ),
          streamingId: null,
        };
      }
      return append(state, { kind: "assistant", id: randomId(), text: text(event.text), streaming: false });
    }
    case "tool_requested":
      return finishStream(state);
    case "turn_completed":
      return {
        ...finishStream(state),
        busy: false,
        meter: meterAfterTurn(state.meter, event, order),
        turnCheckpoint: null,
      };
    case "turn_failed": {
      const next = { ...finishStream(state), busy: false, turnCheckpoint: null };
      if (event.error_kind === "quota_exhausted") return append(next, notice(QUOTA_NOTICE, "warning"));
      // A turn stopped on purpose (the buyer's "Dừng") is no error of the CLI's.
      if (event.error_kind === "interrupted") return append(next, notice(text(event.message).slice(0, 300), "neutral"));
      return append(next, notice(`Lỗi từ CLI: ${text(event.message).slice(0, 300)}`, "danger"));
    }
    default:
      return state;
  }
}

function sessionEvent(state: ChatState, kind: string, raw: unknown, order: SessionOrder | null): ChatState {
  const payload = record(raw);
  switch (kind) {
    case "status": {
      const connection = text(payload.state);
      const next = { ...state, connection };
      if (connection === "closed") return append(next, notice(`Kết nối đã đóng: ${text(payload.reason)}`, "danger"));
      return next;
    }
    case "event":
      return agentEvent(state, payload, order);
    case "tool": {
      const callId = text(payload.callId);
      if (payload.status === "running") {
        const item: ChatItem = {
          kind: "tool",
          id: callId,
          tool: text(payload.tool),
          args: record(payload.args),
          status: "running",
          output: [],
        };
        const next = finishStream(state);
        // The same call reported running again replaces its card rather than adding a second one with its id.
        if (next.items.some((existing) => existing.id === callId)) return updateItem(next, callId, () => item);
        return append(next, item);
      }
      const status = payload.status === "done" ? "done" : "failed";
      const checkpoint = state.turnCheckpoint;
      return updateItem(state, callId, (item) =>
        item.kind === "tool"
          ? { ...item, status, summary: text(payload.summary), ...(checkpoint ? { checkpoint } : {}) }
          : null,
      );
    }
    case "checkpoint": {
      const id = text(payload.id);
      return id ? { ...state, turnCheckpoint: id } : state;
    }
    case "command_output": {
      // One line (`line`) or the lines gathered since the last event (`lines`), oldest first.
      const added = Array.isArray(payload.lines) ? payload.lines.map(text) : [text(payload.line)];
      if (added.length === 0) return state;
      return updateItem(state, text(payload.callId), (item) =>
        item.kind === "tool" ? { ...item, output: keptOutput(item.output, added) } : null,
      );
    }
    case "approval": {
      const request: ApprovalRequest = {
        callId: text(payload.callId),
        command: text(payload.command),
        cwd: text(payload.cwd),
        reason: text(payload.reason),
      };
      const at = state.approvals.findIndex((waiting) => waiting.callId === request.callId);
      if (at >= 0) {
        const approvals = state.approvals.slice();
        approvals[at] = request;
        return { ...state, approvals };
      }
      return { ...state, approvals: [...state.approvals, request] };
    }
    case "notice":
      return append(state, notice(text(payload.message), "danger"));
    default:
      return state;
  }
}

// Whether a server event concerns this session: "session.terminate" names its order or session (when it names
// none, it is this one's).
export function terminateIsOurs(payload: Record<string, unknown>, info: BuyerSessionInfo): boolean {
  const orderId = text(payload.orderId);
  const sessionId = text(payload.sessionId);
  if (orderId && orderId !== info.orderId) return false;
  if (sessionId && sessionId !== info.sessionId) return false;
  return true;
}

function serverEvent(state: ChatState, type: string, raw: unknown, info: BuyerSessionInfo): ChatState {
  const payload = record(raw);
  switch (type) {
    case "session.warn_ending":
      return append(
        state,
        notice(
          "Phiên sắp chạm thời lượng tối đa 120 phút. Nếu cần làm thêm, bạn có thể mở phiên mới ngay sau khi kết thúc.",
          "warning",
        ),
      );
    case "session.warn_idle": {
      const orderId = text(payload.orderId);
      if (orderId && orderId !== info.orderId) return state;
      const minutes = payload.closeInMinutes === undefined || payload.closeInMinutes === null ? 3 : Number(payload.closeInMinutes);
      return append(
        state,
        notice(
          `Phiên đang nghỉ — sẽ tự đóng sau ~${minutes} phút nếu không có lượt chạy mới để tránh giữ máy người bán. Credit chưa dùng & lịch sử vẫn giữ nguyên 100%.`,
          "neutral",
        ),
      );
    }
    case "session.warn_budget": {
      if (text(payload.orderId) !== info.orderId) return state;
      const left = Math.max(0, (Number(payload.budgetCap) || 0) - (Number(payload.costVnd) || 0));
      return append(
        state,
        notice(
          `Credit khả dụng cho phiên chỉ còn ${left.toLocaleString("vi-VN")}đ. Nạp thêm vào ví Credit nếu muốn code tiếp không bị ngắt.`,
          "warning",
        ),
      );
    }
    case "session.usage":
      if (text(payload.orderId) !== info.orderId) return state;
      return { ...state, meter: meterAfterUsage(state.meter, payload) };
    case "session.terminate":
      if (!terminateIsOurs(payload, info)) return state;
      return ended(state, text(payload.reason) || "ended", "ended");
    default:
      return state;
  }
}

export function chatReducer(state: ChatState, action: ChatAction): ChatState {
  switch (action.type) {
    case "session":
      return sessionEvent(state, action.kind, action.payload, action.order);
    case "deltas":
      return action.text ? appendDelta(state, action.text) : state;
    case "server":
      return serverEvent(state, action.event, action.payload, action.info);
    case "history": {
      // The history goes in front of whatever arrived live while it loaded.
      const items = action.items.length
        ? [...action.items, notice(HISTORY_READY_NOTICE, "neutral"), ...state.items]
        : state.items;
      return { ...state, items, historyReady: true, meter: meterWithKnown(state.meter, action.order, action.used) };
    }
    case "order":
      return { ...state, meter: meterWithKnown(state.meter, action.order) };
    case "append":
      return append(state, ...action.items);
    case "busy":
      return { ...state, busy: action.busy };
    case "endReason":
      if (!action.reason) return state;
      return ended(state, action.reason, "ended");
    case "catchUp":
      return state.connection === "connecting" && typeof action.state === "string" && action.state
        ? { ...state, connection: action.state }
        : state;
    case "answered":
      return { ...state, approvals: state.approvals.filter((request) => request.callId !== action.callId) };
  }
}
