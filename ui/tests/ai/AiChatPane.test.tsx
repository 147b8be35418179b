import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AiChatPane, type AiChatPaneProps } from "../../src/ai/AiChatPane";
import { APPROVAL_QUIET_MS } from "../../src/ai/ApprovalDialog";
import { touchesSkills } from "../../src/ai/prompt";
import type { BuyerSessionInfo, SessionOrder } from "../../src/ai/types";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { NO_WORKSPACE, WorkspaceContext, type WorkspaceActions } from "../../src/workspace/WorkspaceActions";
import { emitNative, nativeEvent, nativeExample, nativeReply } from "../../fixtures/native";

const INFO = nativeExample<BuyerSessionInfo>("reply/buyer_start", {
  orderId: "o1",
  sessionId: "s1",
  provider: "claude-code",
  endsAt: new Date(Date.now() + 3_600_000).toISOString(),
  root: "/home/an/app",
});
const ORDER: SessionOrder = { id: "o1", status: "InProgress", sellerName: "Bình", price: 100_000, unitPrice: 2, canReview: true };

let clock = 0;
beforeEach(() => {
  clock = 10_000;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
});
afterEach(() => vi.restoreAllMocks());

// `history`: the journal's records, or an answer by the call's arguments.
function setup(props: Partial<AiChatPaneProps> = {}, history: unknown[] | ((args: Record<string, unknown>) => unknown) = []) {
  const bridge = new FakeBridge()
    .on("history_get", typeof history === "function" ? history : nativeReply("history_get", history))
    .on("buyer_status", nativeReply("buyer_status", { state: "ready", mode: "SafeAuto" }))
    .on("buyer_send", nativeReply("buyer_send", "turn-1"))
    .on("buyer_approval", nativeReply("buyer_approval", null))
    .on("buyer_set_mode", nativeReply("buyer_set_mode", null))
    .on("buyer_interrupt", nativeReply("buyer_interrupt", null));
  setBridge(bridge);
  // What the pane asks of the workspace around it.
  const workspace = { onOpenDiff: vi.fn(), onOpenFile: vi.fn(), onFilesChanged: vi.fn() };
  const callbacks = {
    onQuota: vi.fn(),
    onEnded: vi.fn(),
    onSwitch: vi.fn(),
    onEnd: vi.fn(),
    onOpenWallet: vi.fn(),
    onOpenReview: vi.fn(),
    onResumeHandled: vi.fn(),
  };
  // What the workspace shows the pane besides (an open file, text handed to the chat): changed by a test, then drawn
  // again.
  let shown: Partial<WorkspaceActions> = {};
  const view = render(<AiChatPane info={INFO} order={ORDER} endedReason={null} chain={["o1"]} {...callbacks} {...props} />, {
    wrapper: ({ children }) => (
      <WorkspaceContext.Provider
        value={{
          ...NO_WORKSPACE,
          openDiff: (target) => workspace.onOpenDiff(target.path, target.commit ?? undefined),
          openFile: workspace.onOpenFile,
          filesChanged: workspace.onFilesChanged,
          ...shown,
        }}
      >
        {children}
      </WorkspaceContext.Provider>
    ),
  });
  const inWorkspace = (change: Partial<WorkspaceActions>) => (shown = change);
  return { bridge, view, inWorkspace, ...callbacks, ...workspace };
}

// Events as the native side emits them (fixtures/native.ts): each example's fields, with these values.
const session = (bridge: FakeBridge, key: string, payload: Record<string, unknown>) => act(() => emitNative(bridge, key, payload));

async function ready() {
  const parts = setup();
  await waitFor(() => expect(parts.bridge.listenerCount("buyer-session")).toBe(1));
  await screen.findByText("AI đã sẵn sàng");
  return parts;
}

describe("AiChatPane", () => {
  it("reads the skill list again only when the agent touched a skills folder or a rules file", async () => {
    const { bridge, onFilesChanged } = await ready();
    bridge.on("project_list_skills", nativeReply("project_list_skills", { skills: [], claudeMdPath: null }));
    const first = bridge.callsOf("project_list_skills").length;
    session(bridge, "buyer-session/files", { touched: ["src/login.ts", "README.md"] });
    session(bridge, "buyer-session/files", { touched: ["docs/claude-notes.txt"] });
    expect(onFilesChanged).toHaveBeenCalledTimes(2);
    await act(async () => {});
    expect(bridge.callsOf("project_list_skills")).toHaveLength(first);
    session(bridge, "buyer-session/files", { touched: ["src/a.ts", ".claude/skills/review/SKILL.md"] });
    await waitFor(() => expect(bridge.callsOf("project_list_skills")).toHaveLength(first + 1));
  });

  it.each([
    [["src/a.ts"], false],
    [[".claude/skills/x/SKILL.md"], true],
    [["pkg/.agents/skills/y/SKILL.md"], true],
    [[".claude/commands/fix.md"], true],
    [["CLAUDE.md"], true],
    [["docs/Claude.MD"], true],
    [["AGENTS.md"], true],
    [["claude.ts", "agents/list.ts"], false],
    [[], false],
  ])("touched %j changes the skills: %s", (paths, changes) => {
    expect(touchesSkills(paths)).toBe(changes);
  });

  it("catches up with the stored status and shows a whole turn", async () => {
    const user = userEvent.setup();
    const { bridge, onOpenDiff, onOpenFile, onFilesChanged } = await ready();
    expect(screen.getByText("· claude-code")).toBeInTheDocument();
    expect(screen.getByTitle("Chế độ duyệt lệnh shell")).toHaveTextContent("Tự chạy lệnh an toàn");

    await user.type(screen.getByLabelText("Yêu cầu cho AI"), "Sửa lỗi đăng nhập{Enter}");
    expect(bridge.callsOf("buyer_send")[0].args).toEqual({ text: "Sửa lỗi đăng nhập", images: [], context: null });
    expect(screen.getByText("AI đang làm việc…")).toBeInTheDocument();
    expect(screen.getByTitle("Dừng")).toBeInTheDocument();

    session(bridge, "buyer-session/event/text_delta", { kind: "text_delta", text: "Tôi sẽ " });
    session(bridge, "buyer-session/event/text_delta", { kind: "text_delta", text: "**sửa** file" });
    await screen.findByText("sửa");
    session(bridge, "buyer-session/event/tool_requested", { kind: "tool_requested" });
    session(bridge, "buyer-session/tool/running/edit_file", { callId: "c1", tool: "edit_file", args: { path: "src/login.ts" }, status: "running" });
    session(bridge, "buyer-session/checkpoint", { id: "5e1f", label: "Trước lượt 1" });
    session(bridge, "buyer-session/tool/done", { callId: "c1", tool: "edit_file", status: "done", summary: "ok" });
    session(bridge, "buyer-session/files", { touched: ["src/login.ts"] });
    session(bridge, "buyer-session/tool/running/run_command", { callId: "c2", tool: "run_command", args: { command: "npm test" }, status: "running" });
    session(bridge, "buyer-session/command_output", { callId: "c2", line: "PASS login" });
    session(bridge, "buyer-session/tool/done", { callId: "c2", tool: "run_command", status: "done" });
    session(bridge, "buyer-session/event/assistant_text", { kind: "assistant_text", text: "Đã sửa `src/login.ts`." });
    session(bridge, "buyer-session/event/turn_completed", { kind: "turn_completed", input_tokens: 1000, cached_input_tokens: 0, output_tokens: 100 });

    expect(onFilesChanged).toHaveBeenCalledWith(["src/login.ts"]);
    expect(screen.queryByText("AI đang làm việc…")).not.toBeInTheDocument();
    // 1500 units at 2 đồng per 1000.
    expect(screen.getByText(/^3đ · còn 99\.997đ · 1 lượt$/)).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: /^Sửa src\/login\.ts/ }));
    // Told against the turn's checkpoint, so it stays right after the workspace is opened again.
    expect(onOpenDiff).toHaveBeenCalledWith("src/login.ts", "5e1f");
    await user.click(screen.getByTitle("Mở file trong trình soạn thảo"));
    expect(onOpenFile).toHaveBeenCalledWith("src/login.ts", undefined);
    await user.click(screen.getByText("npm test"));
    expect(screen.getByText("PASS login")).toBeInTheDocument();
  });

  it("shows why a tool call failed in the user's words, and opens no diff for a file that did not change", async () => {
    const user = userEvent.setup();
    const { bridge, onOpenDiff, onOpenFile } = await ready();
    // An edit in a read-only project, and a command the user declined: the texts the workspace answers the agent.
    session(bridge, "buyer-session/tool/running/edit_file", { callId: "e1", tool: "edit_file", args: { path: "src/login.ts" }, status: "running" });
    session(bridge, "buyer-session/tool/failed", { callId: "e1", tool: "edit_file", summary: "WRITE_FAILED: Permission denied" });
    session(bridge, "buyer-session/tool/running/run_command", { callId: "r1", tool: "run_command", args: { command: "rm -rf build" }, status: "running" });
    session(bridge, "buyer-session/tool/failed", { callId: "r1", tool: "run_command", summary: "DENIED_BY_USER: the user declined this command" });

    expect(await screen.findByText("Không ghi được file: không có quyền ghi")).toBeInTheDocument();
    expect(screen.getByText("Bạn đã từ chối chạy lệnh này.")).toBeInTheDocument();
    expect(screen.queryByText(/WRITE_FAILED|DENIED_BY_USER|declined/)).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: /^Sửa src\/login\.ts/ }));
    await user.click(screen.getByRole("button", { name: /^Chạy lệnh rm -rf build/ }));
    expect(onOpenDiff).not.toHaveBeenCalled();
    expect(onOpenFile).not.toHaveBeenCalled();
    expect(screen.queryByText(/WRITE_FAILED|DENIED_BY_USER|declined/)).not.toBeInTheDocument();
  });

  it("shows an approval's folder with its hidden characters made visible", async () => {
    const { bridge } = await ready();
    session(bridge, "buyer-session/approval", { callId: "a1", command: "ls\r", cwd: "/home/an/src/\u202Eppa\u200B\u001b" });
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("ls⟨U+000D⟩")).toBeInTheDocument();
    expect(dialog).toHaveTextContent("Thư mục: /home/an/src/⟨U+202E⟩ppa⟨U+200B⟩⟨U+001B⟩ ·");
  });

  it("says why the policy asks when it says, and nothing more when it does not", async () => {
    const { bridge } = await ready();
    session(bridge, "buyer-session/approval/reason", { callId: "a1" });
    const dialog = await screen.findByRole("alertdialog");
    const { reason } = nativeEvent<{ payload: { reason: string } }>("buyer-session/approval/reason").payload;
    expect(within(dialog).getByTestId("approval-reason")).toHaveTextContent(`Vì sao hỏi: ${reason}`);
    session(bridge, "buyer-session/approval", { callId: "a1", command: "npm publish", cwd: "." });
    await within(dialog).findByText("npm publish");
    expect(within(dialog).queryByTestId("approval-reason")).toBeNull();
    // The agent's "." is the project's own folder, said in words.
    expect(dialog).toHaveTextContent("Thư mục: thư mục gốc của dự án · Lệnh chạy bằng quyền của bạn.");
  });

  it("queues two approvals and lets nothing approve by accident", async () => {
    const user = userEvent.setup();
    const { bridge } = await ready();
    session(bridge, "buyer-session/approval", { callId: "a1", command: "rm -rf build\u202E", cwd: "/home/an/app" });
    session(bridge, "buyer-session/approval", { callId: "a2", command: "npm publish", cwd: "/home/an/app" });
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("rm -rf build⟨U+202E⟩")).toBeInTheDocument();
    expect(within(dialog).getByText("+1 lệnh đang chờ")).toBeInTheDocument();
    expect(document.activeElement).toBe(dialog);

    // Right after opening, in a burst of typing, while composing, repeated, Enter and Space: nothing is answered.
    fireEvent.keyDown(dialog, { key: "a" });
    clock += APPROVAL_QUIET_MS - 1;
    fireEvent.keyDown(dialog, { key: "a" });
    clock += APPROVAL_QUIET_MS;
    fireEvent.keyDown(dialog, { key: "a", isComposing: true });
    clock += APPROVAL_QUIET_MS;
    fireEvent.keyDown(dialog, { key: "a", repeat: true });
    clock += APPROVAL_QUIET_MS;
    fireEvent.keyDown(dialog, { key: "Enter" });
    fireEvent.keyDown(dialog, { key: " " });
    fireEvent.click(within(dialog).getByRole("button", { name: /Cho phép/ }), { detail: 0 });
    expect(bridge.callsOf("buyer_approval")).toEqual([]);

    // After a quiet moment "a" allows the first; the second question then shows and waits its own moment.
    clock += APPROVAL_QUIET_MS;
    fireEvent.keyDown(dialog, { key: "a" });
    await waitFor(() => expect(screen.getByRole("alertdialog")).toHaveTextContent("npm publish"));
    expect(bridge.callsOf("buyer_approval").map((c) => c.args)).toEqual([{ callId: "a1", choice: "Allow" }]);
    const second = screen.getByRole("alertdialog");
    fireEvent.keyDown(second, { key: "a" });
    expect(bridge.callsOf("buyer_approval")).toHaveLength(1);
    clock += APPROVAL_QUIET_MS;
    await user.click(within(second).getByRole("button", { name: /Từ chối/ }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument());
    expect(bridge.callsOf("buyer_approval").map((c) => c.args)[1]).toEqual({ callId: "a2", choice: "Deny" });
  });

  it("keeps the question open when the answer cannot be sent", async () => {
    const { bridge } = await ready();
    bridge.on("buyer_approval", { sequence: [{ reject: "Chưa có phiên làm việc." }, nativeReply("buyer_approval")] });
    session(bridge, "buyer-session/approval", { callId: "a1", command: "ls", cwd: "/p" });
    const dialog = await screen.findByRole("alertdialog");
    clock += APPROVAL_QUIET_MS;
    fireEvent.keyDown(dialog, { key: "d" });
    expect(await within(dialog).findByText("Chưa có phiên làm việc.")).toBeInTheDocument();
    clock += APPROVAL_QUIET_MS;
    fireEvent.keyDown(dialog, { key: "D" });
    await waitFor(() => expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument());
  });

  it("stores the chosen mode and shows a refusal as a notice", async () => {
    const user = userEvent.setup();
    const { bridge } = await ready();
    bridge.on("buyer_set_mode", { reject: "Chưa có phiên làm việc." });
    await user.click(screen.getByTitle("Chế độ duyệt lệnh shell"));
    await user.click(screen.getByRole("menuitemradio", { name: /Tự chạy mọi lệnh/ }));
    expect(localStorage.getItem("pelko-approval-mode")).toBe("Auto");
    expect(await screen.findByText("Chưa có phiên làm việc.")).toBeInTheDocument();
    expect(screen.getByTitle("Chế độ duyệt lệnh shell")).toHaveTextContent("Tự chạy mọi lệnh");
  });

  it("puts a failed send back in the empty box", async () => {
    const user = userEvent.setup();
    const { bridge } = await ready();
    bridge.on("buyer_send", { reject: "Kênh kết nối đã đóng." });
    const box = screen.getByLabelText("Yêu cầu cho AI");
    await user.type(box, "Viết test{Enter}");
    expect(await screen.findByText("Kênh kết nối đã đóng.")).toBeInTheDocument();
    expect(box).toHaveValue("Viết test");
    expect(screen.getByTitle("Gửi (Enter)")).toBeEnabled();
  });

  it("sends nothing on Enter during an input method's composition", async () => {
    const { bridge } = await ready();
    const box = screen.getByLabelText("Yêu cầu cho AI");
    fireEvent.change(box, { target: { value: "Việt" } });
    fireEvent.keyDown(box, { key: "Enter", isComposing: true });
    fireEvent.keyDown(box, { key: "Enter", keyCode: 229 });
    expect(bridge.callsOf("buyer_send")).toEqual([]);
  });

  it("ends on terminate for this session only and offers the next steps", async () => {
    const user = userEvent.setup();
    const { bridge, onEnded, onSwitch, onOpenReview } = await ready();
    act(() => emitNative(bridge, "server-event/session.terminate", { orderId: "other", sessionId: "s9" }));
    expect(onEnded).not.toHaveBeenCalled();
    act(() => emitNative(bridge, "server-event/session.terminate", { orderId: "o1", sessionId: "s1", reason: "time-up" }));
    act(() => emitNative(bridge, "server-event/session.terminate", { orderId: "o1", sessionId: "s1", reason: "time-up" }));
    expect(onEnded).toHaveBeenCalledTimes(2);
    expect(screen.getAllByText(/Phiên đã chạm thời lượng tối đa 120 phút/)).toHaveLength(1);
    expect(screen.getByText("Phiên đã chạm thời lượng tối đa")).toBeInTheDocument();
    expect(screen.queryByLabelText("Yêu cầu cho AI")).not.toBeInTheDocument();
    expect(screen.getByText("00:00")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Chọn người cho thuê & làm tiếp" }));
    await user.click(screen.getByRole("button", { name: "Đánh giá Bình" }));
    expect(onSwitch).toHaveBeenCalled();
    expect(onOpenReview).toHaveBeenCalled();
  });

  it("a pane opened again mid-order goes on from what the order used, and ends with the meter's figures until settled", async () => {
    const usage = nativeExample<Record<string, unknown>[]>("reply/history_get").find((r) => r.kind === "usage");
    const turn = { ...(usage as Record<string, unknown>), data: { kind: "turn_completed", input_tokens: 60_000, cached_input_tokens: 0, output_tokens: 5_900 } };
    const { bridge, view, inWorkspace: _workspace, onOpenDiff: _diff, onOpenFile: _file, onFilesChanged: _files, ...callbacks } = setup(
      { order: { ...ORDER, unitPrice: undefined } },
      [turn],
    );
    const callbacksOf = (_: unknown) => callbacks;
    await waitFor(() => expect(bridge.listenerCount("buyer-session")).toBe(1));
    // 89 500 units used before; the unit price is not known yet, so no cost is shown.
    await screen.findByText("Đang tính chi phí…");
    expect(screen.queryByText(/^0đ · còn/)).not.toBeInTheDocument();
    view.rerender(
      <AiChatPane info={INFO} order={ORDER} endedReason={null} chain={["o1"]} {...callbacksOf(view)} />,
    );
    // The turn the journal recorded counts too.
    await screen.findByText(/^179đ · còn 99\.821đ · 1 lượt$/);
    view.rerender(<AiChatPane info={INFO} order={ORDER} endedReason="buyer-ended" chain={["o1"]} {...callbacksOf(view)} />);
    expect(await screen.findByText(/^Đã dùng 179đ \(66k token\)/)).toBeInTheDocument();
    view.rerender(
      <AiChatPane
        info={INFO}
        order={{ ...ORDER, duePrice: 181, totalInputTokens: 61_000, totalOutputTokens: 5_900 }}
        endedReason="buyer-ended"
        chain={["o1"]}
        {...callbacksOf(view)}
      />,
    );
    expect(await screen.findByText(/^Đã dùng 181đ \(67k token\)/)).toBeInTheDocument();
  });

  it("a rental moved from another project goes on from what the order used there, and totals filled mid-session never end at 0đ", async () => {
    const usage = nativeExample<Record<string, unknown>[]>("reply/history_get").find((r) => r.kind === "usage");
    const turn = { ...(usage as Record<string, unknown>), data: { kind: "turn_completed", input_tokens: 60_000, cached_input_tokens: 0, output_tokens: 5_900 } };
    // The order worked in another project: this project's part of its journal is empty, the whole journal has its turn.
    const { bridge, view, inWorkspace: _workspace, onOpenDiff: _diff, onOpenFile: _file, onFilesChanged: _files, ...callbacks } = setup(
      {},
      (args) => (args.root === undefined ? [turn] : []),
    );
    const callbacksOf = (_: unknown) => callbacks;
    await waitFor(() => expect(bridge.listenerCount("buyer-session")).toBe(1));
    await screen.findByText(/^179đ · còn 99\.821đ · 1 lượt$/);
    // The marketplace fills the order's totals during the session and charges only at settlement.
    const filled = { ...ORDER, totalInputTokens: 61_000, totalOutputTokens: 5_900, totalCu: 90_500, duePrice: 0 };
    view.rerender(<AiChatPane info={INFO} order={filled} endedReason={null} chain={["o1"]} {...callbacksOf(view)} />);
    await screen.findByText(/^181đ · còn 99\.819đ · 1 lượt$/);
    view.rerender(<AiChatPane info={INFO} order={filled} endedReason="buyer-ended" chain={["o1"]} {...callbacksOf(view)} />);
    expect(await screen.findByText(/^Đã dùng 181đ \(67k token\)/)).toBeInTheDocument();
    // Settled: the order's own figures, a free order's 0đ too.
    const settled = { ...filled, status: "Completed", duePrice: 0 };
    view.rerender(<AiChatPane info={INFO} order={settled} endedReason="buyer-ended" chain={["o1"]} {...callbacksOf(view)} />);
    expect(await screen.findByText(/^Đã dùng 0đ \(67k token\)/)).toBeInTheDocument();
  });

  it("opens an earlier change of a pane opened again against its turn's checkpoint, as the journal keeps it", async () => {
    const user = userEvent.setup();
    const records = nativeExample<Record<string, unknown>[]>("reply/history_get");
    const change = records.find((r) => r.kind === "file")?.data as { paths: string[]; checkpoint: string };
    const { onOpenDiff } = setup({}, records);
    await user.click(await screen.findByRole("button", { name: (name) => name.startsWith(`Sửa ${change.paths[0]}`) }));
    // The session's own baseline, taken when the pane's session was joined again, already holds the change.
    expect(onOpenDiff).toHaveBeenCalledWith(change.paths[0], change.checkpoint);
  });

  it("says at once that the session has no checkpoints, and why, after the history", async () => {
    const off = nativeExample<BuyerSessionInfo>("reply/buyer_start/checkpoints-off");
    expect(off.checkpoints).toBe(false);
    setup({ info: { ...INFO, checkpoints: off.checkpoints, checkpointsError: off.checkpointsError } }, [
      { kind: "prompt", data: { text: "câu hỏi cũ" } },
    ]);
    const shown = await screen.findByText(off.checkpointsError!);
    const texts = (await screen.findByText("↑ Lịch sử & ngữ cảnh đã sẵn sàng.")).closest("[data-testid=chat-transcript]")!.textContent!;
    expect(texts.indexOf("câu hỏi cũ")).toBeLessThan(texts.indexOf(off.checkpointsError!));
    expect(shown).toBeVisible();
  });

  it("puts the history before events that arrived while it loaded", async () => {
    // The journal is read twice (this project's transcript, the order's use everywhere): both answer late.
    const waiting: ((value: unknown) => void)[] = [];
    const release = (value: unknown) => waiting.forEach((resolve) => resolve(value));
    const bridge = new FakeBridge()
      .on("history_get", () => new Promise((resolve) => waiting.push(resolve)))
      .on("buyer_status", nativeReply("buyer_status", null));
    setBridge(bridge);
    render(
      <AiChatPane
        info={INFO}
        order={ORDER}
        endedReason={null}
        chain={["o1"]}
        onQuota={vi.fn()}
        onEnded={vi.fn()}
        onSwitch={vi.fn()}
        onEnd={vi.fn()}
        onOpenWallet={vi.fn()}
        onOpenReview={vi.fn()}
      />,
    );
    await waitFor(() => expect(bridge.listenerCount("buyer-session")).toBe(1));
    session(bridge, "buyer-session/notice", { message: "trực tiếp" });
    await act(async () => release([{ kind: "prompt", data: { text: "câu hỏi cũ" } }]));
    const texts = (await screen.findByText("↑ Lịch sử & ngữ cảnh đã sẵn sàng.")).closest("[data-testid=chat-transcript]")!.textContent!;
    expect(texts.indexOf("câu hỏi cũ")).toBeLessThan(texts.indexOf("trực tiếp"));
  });

  it("sends a resume request once, after the session is usable and the history is loaded", async () => {
    const resume = { id: "r1", label: "#12", displayPrompt: "Làm tiếp", promptText: "Làm tiếp đi", context: "# Bàn giao" };
    const { bridge, onResumeHandled } = setup({ resume });
    await waitFor(() => expect(bridge.callsOf("buyer_send")).toHaveLength(1));
    expect(bridge.callsOf("buyer_send")[0].args).toEqual({ text: "Làm tiếp đi", images: [], context: "# Bàn giao" });
    expect(screen.getByText("↑ Đã nạp thêm ngữ cảnh từ #12 — AI đang xử lý.")).toBeInTheDocument();
    await waitFor(() => expect(onResumeHandled).toHaveBeenCalledTimes(1));
    session(bridge, "buyer-session/event/turn_completed", { kind: "turn_completed" });
    expect(bridge.callsOf("buyer_send")).toHaveLength(1);
  });

  it("a resume turn that cannot be sent says why and goes back into the box", async () => {
    const resume = { id: "r1", label: "#12", displayPrompt: "Làm tiếp phần đăng nhập", promptText: "Làm tiếp phần đăng nhập" };
    const { bridge, onResumeHandled } = setup({ resume });
    bridge.on("buyer_send", { reject: "NOT_CONNECTED|Chưa kết nối tới máy người cho thuê." });
    expect(await screen.findByText("Chưa kết nối tới máy người cho thuê.")).toBeInTheDocument();
    expect(screen.getByLabelText("Yêu cầu cho AI")).toHaveValue("Làm tiếp phần đăng nhập");
    await waitFor(() => expect(onResumeHandled).toHaveBeenCalledTimes(1));
    expect(bridge.callsOf("buyer_send")).toHaveLength(1);
  });

  it("sends images alone with the stand-in text, at most four, and takes inserted text", async () => {
    const user = userEvent.setup();
    const { bridge, view, inWorkspace } = await ready();
    const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });
    const picker = screen.getByTestId("image-picker") as HTMLInputElement;
    await user.upload(picker, [png("1.png"), png("2.png"), png("3.png")]);
    await waitFor(() => expect(screen.getAllByAltText("Đính kèm")).toHaveLength(3));
    await user.upload(picker, [png("4.png"), png("5.png"), png("6.png")]);
    await waitFor(() => expect(screen.getAllByAltText("Đính kèm")).toHaveLength(4));
    expect(screen.getByTitle("Đính kèm / Dán ảnh (Ctrl+V)")).toBeDisabled();
    await user.click(screen.getByTitle("Gửi (Enter)"));
    const sent = bridge.callsOf("buyer_send")[0].args as { text: string; images: { mediaType: string; data: string }[] };
    expect(sent.text).toBe("Hãy xem ảnh đính kèm và xử lý giúp tôi.");
    expect(sent.images).toHaveLength(4);
    expect(sent.images[0]).toEqual({ mediaType: "image/png", data: "iVBORw==" });
    expect(screen.getByText("(Đã gửi ảnh)")).toBeInTheDocument();

    session(bridge, "buyer-session/event/turn_completed", { kind: "turn_completed" });
    const box = screen.getByLabelText("Yêu cầu cho AI");
    await user.type(box, "Xem lỗi   ");
    inWorkspace({ insert: { id: "i1", text: "Lệnh `make` lỗi" }, activeFile: "src/a.ts" });
    view.rerender(
      <AiChatPane
        info={INFO}
        order={ORDER}
        endedReason={null}
        chain={["o1"]}
        onQuota={vi.fn()}
        onEnded={vi.fn()}
        onSwitch={vi.fn()}
        onEnd={vi.fn()}
        onOpenWallet={vi.fn()}
        onOpenReview={vi.fn()}
      />,
    );
    expect(box).toHaveValue("Xem lỗi\n\nLệnh `make` lỗi");
    await user.click(box);
    await user.keyboard("{Enter}");
    expect(bridge.callsOf("buyer_send")[1].args.context).toBe("File người thuê đang mở trên editor: src/a.ts");
  });
});

describe("AiChatPane reads events as the native side sends them", () => {
  it.each([
    ["buyer-session/status/secure", {}, "AI đã sẵn sàng"],
    ["buyer-session/status/ready", {}, "AI đã sẵn sàng"],
    ["buyer-session/status/reconnecting", {}, /đang kết nối lại…/],
    ["buyer-session/status/closed", {}, "Kết nối đã đóng: Phiên đã kết thúc."],
    ["server-event/session.warn_ending", {}, /Phiên sắp chạm thời lượng tối đa 120 phút/],
    ["server-event/session.warn_idle", { orderId: "o1" }, /sẽ tự đóng sau ~3 phút/],
    ["server-event/session.warn_budget", { orderId: "o1" }, /Credit khả dụng cho phiên chỉ còn 5\.000đ/],
  ])("%s", async (key, payload, shown) => {
    const { bridge } = await ready();
    act(() => emitNative(bridge, key, payload));
    expect(await screen.findAllByText(shown)).not.toHaveLength(0);
  });

  it.each([
    ["buyer-session/tool/running/read_file", "Đọc", "README.md"],
    ["buyer-session/tool/running/edit_file", "Sửa", "README.md"],
    ["buyer-session/tool/running/run_command", "Chạy lệnh", "head -n 1 README.md"],
  ])("%s shows the tool's label and what it works on", async (key, label, detail) => {
    const { bridge } = await ready();
    session(bridge, key, {});
    expect(await screen.findAllByText(label)).not.toHaveLength(0);
    expect(screen.getAllByText(detail)).not.toHaveLength(0);
  });

  it("events the pane does not show leave the transcript as it is", async () => {
    const { bridge, view } = await ready();
    session(bridge, "buyer-session/event/assistant_text", { text: "Xong." });
    const before = view.container.textContent;
    for (const key of ["buyer-session/event/session_init", "buyer-session/checkpoint"]) session(bridge, key, {});
    expect(view.container.textContent).toBe(before);
  });
});
