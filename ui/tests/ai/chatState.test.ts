import { describe, expect, it } from "vitest";
import { chatReducer, initialChatState, isEnded, isUsable, type ChatAction, type ChatState } from "../../src/ai/chatState";
import type { BuyerSessionInfo, ChatItem, SessionOrder } from "../../src/ai/types";

const INFO: BuyerSessionInfo = { orderId: "o1", sessionId: "s1", provider: "claude", endsAt: "", root: "/p" };
const ORDER: SessionOrder = { id: "o1", status: "InProgress", price: 50_000, unitPrice: 2 };

const ev = (kind: string, payload: Record<string, unknown> = {}): ChatAction => ({
  type: "session",
  kind: "event",
  payload: { kind, ...payload },
  order: ORDER,
});
const session = (kind: string, payload: Record<string, unknown>): ChatAction => ({ type: "session", kind, payload, order: ORDER });
const server = (event: string, payload: Record<string, unknown>): ChatAction => ({ type: "server", event, payload, info: INFO });

function run(actions: ChatAction[], start: ChatState = initialChatState(ORDER, null)): ChatState {
  return actions.reduce(chatReducer, start);
}

// The transcript reduced to what a reader sees, ids left out.
function shape(items: ChatItem[]): string[] {
  return items.map((item) => {
    switch (item.kind) {
      case "user":
        return `user:${item.text}`;
      case "assistant":
        return `assistant${item.streaming ? "~" : ""}:${item.text}`;
      case "tool":
        return `tool:${item.tool}:${item.status}${item.output.length ? `:${item.output.join("|")}` : ""}${item.summary ? `:${item.summary}` : ""}${item.checkpoint ? `@${item.checkpoint}` : ""}`;
      case "notice":
        return `${item.tone}:${item.text}`;
    }
  });
}

describe("chat events applied in order", () => {
  const cases: { name: string; actions: ChatAction[]; items: string[]; busy?: boolean }[] = [
    {
      name: "deltas stream into one item; the final text replaces them",
      actions: [ev("text_delta", { text: "Xin " }), { type: "deltas", text: "chào" }, ev("assistant_text", { text: "Xin chào!" })],
      items: ["assistant:Xin chào!"],
    },
    {
      name: "assistant text without deltas is a complete item",
      actions: [ev("assistant_text", { text: "Xong" })],
      items: ["assistant:Xong"],
    },
    {
      name: "text after a tool request starts a new item",
      actions: [
        ev("text_delta", { text: "Đọc file" }),
        ev("tool_requested"),
        ev("text_delta", { text: "Đã đọc" }),
      ],
      items: ["assistant:Đọc file", "assistant~:Đã đọc"],
    },
    {
      name: "a running tool ends the stream; done and failed update its card",
      actions: [
        ev("text_delta", { text: "a" }),
        session("tool", { callId: "c1", tool: "read_file", args: { path: "x.ts" }, status: "running" }),
        ev("text_delta", { text: "b" }),
        session("tool", { callId: "c2", tool: "grep", status: "running" }),
        session("tool", { callId: "c1", status: "done", summary: "12 dòng" }),
        session("tool", { callId: "c2", status: "failed" }),
      ],
      items: ["assistant:a", "tool:read_file:done:12 dòng", "assistant:b", "tool:grep:failed"],
    },
    {
      name: "done events and output lines for an unknown call change nothing",
      actions: [session("tool", { callId: "zz", status: "done" }), session("command_output", { callId: "zz", line: "x" })],
      items: [],
    },
    {
      name: "command output lines go to their own card, interleaved",
      actions: [
        session("tool", { callId: "a", tool: "run_command", args: { command: "make" }, status: "running" }),
        session("tool", { callId: "b", tool: "run_command", args: { command: "ls" }, status: "running" }),
        session("command_output", { callId: "a", line: "1" }),
        session("command_output", { callId: "b", line: "2" }),
        session("command_output", { callId: "a", line: "3" }),
      ],
      items: ["tool:run_command:running:1|3", "tool:run_command:running:2"],
    },
    {
      name: "gathered lines are added in order, a single line and an empty batch as well",
      actions: [
        session("tool", { callId: "a", tool: "run_command", args: { command: "make" }, status: "running" }),
        session("command_output", { callId: "a", lines: ["1", "2"] }),
        session("command_output", { callId: "a", line: "3" }),
        session("command_output", { callId: "a", lines: [] }),
        session("command_output", { callId: "a", lines: ["4", 5] }),
      ],
      items: ["tool:run_command:running:1|2|3|4|5"],
    },
    {
      name: "a completed turn ends the stream and the busy flag",
      actions: [{ type: "busy", busy: true }, ev("text_delta", { text: "x" }), ev("turn_completed")],
      items: ["assistant:x"],
      busy: false,
    },
    {
      name: "a failed turn shows the agent's message, cut at 300 characters",
      actions: [{ type: "busy", busy: true }, ev("turn_failed", { message: "e".repeat(400) })],
      items: [`danger:Lỗi từ CLI: ${"e".repeat(300)}`],
      busy: false,
    },
    {
      name: "a turn failed for quota warns instead",
      actions: [ev("turn_failed", { error_kind: "quota_exhausted", message: "x" })],
      items: [
        "warning:Người cho thuê đã hết quota token. Lượt lỗi này không bị tính tiền — bạn có thể bấm “Đổi máy” để làm tiếp.",
      ],
    },
    {
      name: "a turn the buyer stopped reads as a stop",
      actions: [
        { type: "busy", busy: true },
        ev("turn_failed", { error_kind: "interrupted", message: "Đã dừng theo yêu cầu." }),
      ],
      items: ["neutral:Đã dừng theo yêu cầu."],
      busy: false,
    },
    {
      name: "a closed channel is a danger notice each time",
      actions: [session("status", { state: "closed", reason: "mất mạng" }), session("status", { state: "closed" })],
      items: ["danger:Kết nối đã đóng: mất mạng", "danger:Kết nối đã đóng: "],
    },
    {
      name: "a change finished in a turn keeps the turn's checkpoint; the next turn starts without one",
      actions: [
        session("tool", { callId: "c1", tool: "edit_file", status: "running" }),
        session("checkpoint", { id: "abc", label: "Trước lượt 1" }),
        session("tool", { callId: "c1", status: "done", summary: "ok" }),
        session("tool", { callId: "c2", tool: "write_file", status: "running" }),
        session("tool", { callId: "c2", status: "failed", summary: "no" }),
        ev("turn_completed"),
        session("tool", { callId: "c3", tool: "edit_file", status: "running" }),
        session("tool", { callId: "c3", status: "done", summary: "ok" }),
      ],
      items: ["tool:edit_file:done:ok@abc", "tool:write_file:failed:no@abc", "tool:edit_file:done:ok"],
    },
    {
      name: "the seller's notices and thinking",
      actions: [session("notice", { message: "CLI lỗi" }), ev("thinking"), session("checkpoint", { id: "x" })],
      items: ["danger:CLI lỗi"],
    },
    {
      name: "server warnings: idle for every order, budget and usage only for ours",
      actions: [
        server("session.warn_idle", {}),
        server("session.warn_idle", { orderId: "other", closeInMinutes: 5 }),
        server("session.warn_budget", { orderId: "other", budgetCap: 10, costVnd: 1 }),
        server("session.warn_budget", { orderId: "o1", budgetCap: 10_000, costVnd: 12_500 }),
        server("session.warn_budget", { orderId: "o1", budgetCap: 1_250_000, costVnd: 0 }),
      ],
      items: [
        "neutral:Phiên đang nghỉ — sẽ tự đóng sau ~3 phút nếu không có lượt chạy mới để tránh giữ máy người bán. Credit chưa dùng & lịch sử vẫn giữ nguyên 100%.",
        "warning:Credit khả dụng cho phiên chỉ còn 0đ. Nạp thêm vào ví Credit nếu muốn code tiếp không bị ngắt.",
        "warning:Credit khả dụng cho phiên chỉ còn 1.250.000đ. Nạp thêm vào ví Credit nếu muốn code tiếp không bị ngắt.",
      ],
    },
    {
      name: "terminate for another order or session is ignored; a second one adds no second notice",
      actions: [
        server("session.terminate", { orderId: "o2" }),
        server("session.terminate", { sessionId: "s9" }),
        { type: "busy", busy: true },
        server("session.terminate", { orderId: "o1", reason: "time-up" }),
        server("session.terminate", { orderId: "o1", reason: "idle-timeout" }),
      ],
      items: [
        "warning:Phiên đã chạm thời lượng tối đa 120 phút. Ngữ cảnh đang dở đã được lưu — mở chọn máy mới để làm tiếp ngay.",
      ],
      busy: false,
    },
  ];

  it.each(cases)("$name", ({ actions, items, busy }) => {
    const state = run(actions);
    expect(shape(state.items)).toEqual(items);
    if (busy !== undefined) expect(state.busy).toBe(busy);
  });

  it("keeps the last 400 output lines plus the new one", () => {
    const lines = Array.from({ length: 450 }, (_, i) => session("command_output", { callId: "c", line: String(i) }));
    const state = run([session("tool", { callId: "c", tool: "run_command", status: "running" }), ...lines]);
    const tool = state.items[0];
    expect(tool.kind === "tool" && tool.output.length).toBe(401);
    expect(tool.kind === "tool" && tool.output.at(-1)).toBe("449");
  });

  it("keeps the same last lines whether they came one by one or gathered", () => {
    const start = session("tool", { callId: "c", tool: "run_command", status: "running" });
    const all = Array.from({ length: 900 }, (_, i) => String(i));
    const gathered = run([
      start,
      session("command_output", { callId: "c", lines: all.slice(0, 10) }),
      session("command_output", { callId: "c", lines: all.slice(10, 700) }),
      session("command_output", { callId: "c", lines: all.slice(700) }),
    ]);
    const single = run([start, ...all.map((line) => session("command_output", { callId: "c", line }))]);
    const outputOf = (state: ReturnType<typeof run>) => (state.items[0].kind === "tool" ? state.items[0].output : []);
    expect(outputOf(gathered)).toEqual(all.slice(-401));
    expect(outputOf(gathered)).toEqual(outputOf(single));
  });

  it("touches only the streamed item on a delta, so finished items keep their identity", () => {
    const before = run([ev("assistant_text", { text: "cũ" }), ev("text_delta", { text: "a" })]);
    const after = chatReducer(before, { type: "deltas", text: "b" });
    expect(after.items[0]).toBe(before.items[0]);
    expect(after.items[1]).not.toBe(before.items[1]);
  });
});

describe("approvals", () => {
  it("queues a second question behind the first and answers them in order", () => {
    let state = run([
      session("approval", { callId: "a", command: "rm -rf build", cwd: "/p" }),
      session("approval", { callId: "b", command: "npm test", cwd: "/p" }),
    ]);
    expect(state.approvals.map((r) => r.callId)).toEqual(["a", "b"]);
    state = chatReducer(state, { type: "answered", callId: "a" });
    expect(state.approvals.map((r) => r.callId)).toEqual(["b"]);
  });

  it("replaces a question asked again for the same call and drops all at the end", () => {
    let state = run([
      session("approval", { callId: "a", command: "v1", cwd: "/p" }),
      session("approval", { callId: "a", command: "v2", cwd: "/p" }),
    ]);
    expect(state.approvals).toEqual([{ callId: "a", command: "v2", cwd: "/p", reason: "" }]);
    state = chatReducer(state, server("session.terminate", {}));
    expect(state.approvals).toEqual([]);
  });
});

describe("history and lifecycle", () => {
  const old: ChatItem[] = [{ kind: "user", id: "h1", text: "cũ" }];

  it("puts the history in front of live items that arrived first", () => {
    const state = run([ev("assistant_text", { text: "mới" }), { type: "history", items: old }]);
    expect(shape(state.items)).toEqual(["user:cũ", "neutral:↑ Lịch sử & ngữ cảnh đã sẵn sàng.", "assistant:mới"]);
    expect(state.historyReady).toBe(true);
  });

  it("an empty history adds nothing but is ready", () => {
    const state = run([{ type: "history", items: [] }]);
    expect(state.items).toEqual([]);
    expect(state.historyReady).toBe(true);
  });

  it.each([
    { name: "connecting", actions: [], usable: false, ended: false },
    { name: "secure", actions: [session("status", { state: "secure" })], usable: true, ended: false },
    { name: "ready", actions: [session("status", { state: "ready" })], usable: true, ended: false },
    { name: "reconnecting", actions: [session("status", { state: "reconnecting" })], usable: false, ended: false },
    { name: "closed", actions: [session("status", { state: "closed" })], usable: false, ended: false },
    {
      name: "ended by the workspace",
      actions: [session("status", { state: "ready" }), { type: "endReason", reason: "budget-reached" } as ChatAction],
      usable: false,
      ended: true,
    },
  ])("connection $name", ({ actions, usable, ended }) => {
    const state = run(actions);
    expect(isUsable(state)).toBe(usable);
    expect(isEnded(state)).toBe(ended);
  });

  it("the catch-up status only replaces a state still connecting", () => {
    expect(run([{ type: "catchUp", state: "ready" }]).connection).toBe("ready");
    expect(run([session("status", { state: "secure" }), { type: "catchUp", state: "reconnecting" }]).connection).toBe("secure");
  });

  it("a pane of a session whose checkpoints are off starts with why, before whatever comes", () => {
    const off = "Checkpoint bị tắt trong phiên này: không chạy được git. Thay đổi của agent sẽ không hoàn tác được bằng checkpoint.";
    const cases: { name: string; error: string | undefined; items: string[] }[] = [
      { name: "checkpoints off", error: off, items: [`danger:${off}`, "assistant:Xong"] },
      { name: "checkpoints on", error: undefined, items: ["assistant:Xong"] },
    ];
    for (const c of cases) {
      const state = run([ev("assistant_text", { text: "Xong" })], initialChatState(ORDER, null, c.error));
      expect(shape(state.items), c.name).toEqual(c.items);
    }
  });

  it("a pane created with an end reason is ended without a notice", () => {
    const state = run([{ type: "endReason", reason: "idle-timeout" }], initialChatState(ORDER, "idle-timeout"));
    expect(isEnded(state)).toBe(true);
    expect(state.items).toEqual([]);
  });

  it("counts a completed turn in the meter with the order as given with the event", () => {
    const state = run([ev("turn_completed", { input_tokens: 100, cached_input_tokens: 11, output_tokens: 10 })]);
    expect(state.meter).toMatchObject({ turns: 1, cu: 152, input: 111, output: 10, costVnd: 0, budgetCap: 50_000 });
  });
});
