import type { Order } from "../orders/order";

// Text another pane hands the chat's compose box (the editor's "Hỏi AI file này", the terminal's send to AI).
export interface ChatInsert {
  id: string;
  text: string;
}

// One image of a turn: its media type and its standard Base64 data.
export interface PromptImage {
  mediaType: string;
  data: string;
}

export type NoticeTone = "neutral" | "warning" | "danger";
export type ToolStatus = "running" | "done" | "failed";

// One entry of the transcript. A tool item's id is its call id, which later tool events and output lines find.
export type ChatItem =
  | { kind: "user"; id: string; text: string; images?: PromptImage[] }
  | { kind: "assistant"; id: string; text: string; streaming: boolean }
  | {
      kind: "tool";
      id: string;
      tool: string;
      args: Record<string, unknown>;
      status: ToolStatus;
      output: string[];
      summary?: string;
      // The checkpoint taken before the change's turn: its diff is told against it.
      checkpoint?: string;
    }
  | { kind: "notice"; id: string; text: string; tone: NoticeTone };

// The live session as the native side reports it.
export interface BuyerSessionInfo {
  orderId: string;
  sessionId: string;
  provider: string;
  endsAt: string;
  root: string;
  checkpoints?: boolean;
  // When checkpoints are off for the session: why, in the user's words.
  checkpointsError?: string;
}

// An order as the session screens hold it: read by `readOrders`; tests and callers may give only some fields.
export type SessionOrder = Pick<Order, "id" | "status"> & Partial<Omit<Order, "id" | "status">>;

export type ApprovalMode = "Ask" | "SafeAuto" | "Auto";
export type ApprovalChoice = "Allow" | "AllowAlways" | "Deny";

export interface ApprovalRequest {
  callId: string;
  command: string;
  cwd: string;
  // Why the policy asks, when it says (empty otherwise).
  reason: string;
}

export interface PolicyConfig {
  approvalMode: string;
  denyGlobs: string[];
  maxReadBytes: number;
}

// A turn the workspace asks the chat to send as soon as the session is usable (after a machine switch, or when a
// past conversation is continued).
export interface ResumeRequest {
  id: string;
  label?: string;
  displayPrompt: string;
  promptText: string;
  context?: string;
}

// One record of an order's journal.
export interface JournalRecord {
  ts?: string;
  kind: string;
  data?: Record<string, unknown> | null;
}

// A past conversation of the project shown read-only in the AI pane.
export interface PastConversation {
  orderId: string;
  orderNo: string;
  title: string;
  items: ChatItem[];
}

// A message for the AI pane of a project without a running AI.
export interface PaneNotice {
  text: string;
  tone: NoticeTone;
}
