import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AiChatPane, type AiChatPaneProps } from "../../src/ai/AiChatPane";
import { APPROVAL_QUIET_MS } from "../../src/ai/ApprovalDialog";
import { touchesSkills } from "../../src/ai/prompt";
import type { BuyerSessionInfo, SessionOrder } from "../../src/ai/types";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";

const INFO: BuyerSessionInfo = {
  orderId: "o1",
  sessionId: "s1",
  provider: "claude-code",
  endsAt: new Date(Date.now() + 3_600_000).toISOString(),
  root: "/home/an/app",
};
const ORDER: SessionOrder = { id: "o1", status: "InProgress", sellerName: "Bình", price: 100_000, unitPrice: 2, canReview: true };

let clock = 0;
beforeEach(() => {
  clock = 10_000;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
});
afterEach(() => vi.restoreAllMocks());

function setup(props: Partial<AiChatPaneProps> = {}, history: unknown[] = []) {
  const bridge = new FakeBridge()
    .on("history_get", { result: history })
    .on("buyer_status", { result: { state: "ready", mode: "SafeAuto" } })
    .on("buyer_send", { result: "turn-1" })
    .on("buyer_approval", { result: null })
    .on("buyer_set_mode", { result: null })
    .on("buyer_interrupt", { result: null });
  setBridge(bridge);
  const callbacks = {
    onOpenDiff: vi.fn(),
    onOpenFile: vi.fn(),
    onFilesChanged: vi.fn(),
    onQuota: vi.fn(),
    onEnded: vi.fn(),
    onSwitch: vi.fn(),
    onEnd: vi.fn(),
    onOpenWallet: vi.fn(),
    onOpenReview: vi.fn(),
    onResumeHandled: vi.fn(),
  };
  const view = render(<AiChatPane info={INFO} order={ORDER} endedReason={null} chain={["o1"]} {...callbacks} {...props} />);
  return { bridge, view, ...callbacks };
}

const session = (bridge: FakeBridge, kind: string, payload: unknown) => act(() => bridge.emit("buyer-session", { kind, payload }));
const agent = (bridge: FakeBridge, payload: Record<string, unknown>) => session(bridge, "event", payload);

async function ready() {
  const parts = setup();
  await waitFor(() => expect(parts.bridge.listenerCount("buyer-session")).toBe(1));
  await screen.findByText("AI đã sẵn sàng");
  return parts;
}

describe("AiChatPane", () => {
  it("reads the skill list again only when the agent touched a skills folder or a rules file", async () => {
    const { bridge, onFilesChanged } = await ready();
    bridge.on("project_list_skills", { result: { skills: [], claudeMdPath: null } });
    const first = bridge.callsOf("project_list_skills").length;
    session(bridge, "files", { touched: ["src/login.ts", "README.md"] });
    session(bridge, "files", { touched: ["docs/claude-notes.txt"] });
    expect(onFilesChanged).toHaveBeenCalledTimes(2);
    await act(async () => {});
    expect(bridge.callsOf("project_list_skills")).toHaveLength(first);
    session(bridge, "files", { touched: ["src/a.ts", ".claude/skills/review/SKILL.md"] });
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

    agent(bridge, { kind: "text_delta", text: "Tôi sẽ " });
    agent(bridge, { kind: "text_delta", text: "**sửa** file" });
    await screen.findByText("sửa");
    agent(bridge, { kind: "tool_requested" });
    session(bridge, "tool", { callId: "c1", tool: "edit_file", args: { path: "src/login.ts" }, status: "running" });
    session(bridge, "tool", { callId: "c1", tool: "edit_file", status: "done", summary: "ok" });
    session(bridge, "files", { touched: ["src/login.ts"] });
    session(bridge, "tool", { callId: "c2", tool: "run_command", args: { command: "npm test" }, status: "running" });
    session(bridge, "command_output", { callId: "c2", line: "PASS login" });
    session(bridge, "tool", { callId: "c2", tool: "run_command", status: "done" });
    agent(bridge, { kind: "assistant_text", text: "Đã sửa `src/login.ts`." });
    agent(bridge, { kind: "turn_completed", input_tokens: 1000, cached_input_tokens: 0, output_tokens: 100 });

    expect(onFilesChanged).toHaveBeenCalledWith(["src/login.ts"]);
    expect(screen.queryByText("AI đang làm việc…")).not.toBeInTheDocument();
    // 1500 units at 2 đồng per 1000.
    expect(screen.getByText(/^3đ · còn 99\.997đ · 1 lượt$/)).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: /^Sửa src\/login\.ts/ }));
    expect(onOpenDiff).toHaveBeenCalledWith("src/login.ts");
    await user.click(screen.getByTitle("Mở file trong trình soạn thảo"));
    expect(onOpenFile).toHaveBeenCalledWith("src/login.ts", undefined);
    await user.click(screen.getByText("npm test"));
    expect(screen.getByText("PASS login")).toBeInTheDocument();
  });

  it("shows an approval's folder with its hidden characters made visible", async () => {
    const { bridge } = await ready();
    session(bridge, "approval", { callId: "a1", command: "ls\r", cwd: "/home/an/src/\u202Eppa\u200B\u001b" });
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("ls⟨U+000D⟩")).toBeInTheDocument();
    expect(dialog).toHaveTextContent("Thư mục: /home/an/src/⟨U+202E⟩ppa⟨U+200B⟩⟨U+001B⟩ ·");
  });

  it("queues two approvals and lets nothing approve by accident", async () => {
    const user = userEvent.setup();
    const { bridge } = await ready();
    session(bridge, "approval", { callId: "a1", command: "rm -rf build\u202E", cwd: "/home/an/app" });
    session(bridge, "approval", { callId: "a2", command: "npm publish", cwd: "/home/an/app" });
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
    bridge.on("buyer_approval", { sequence: [{ reject: "Chưa có phiên làm việc." }, { result: null }] });
    session(bridge, "approval", { callId: "a1", command: "ls", cwd: "/p" });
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
    act(() => bridge.emit("server-event", { type: "session.terminate", payload: { orderId: "other" } }));
    expect(onEnded).not.toHaveBeenCalled();
    act(() => bridge.emit("server-event", { type: "session.terminate", payload: { orderId: "o1", reason: "time-up" } }));
    act(() => bridge.emit("server-event", { type: "session.terminate", payload: { orderId: "o1", reason: "time-up" } }));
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

  it("puts the history before events that arrived while it loaded", async () => {
    let release: (value: unknown) => void = () => {};
    const bridge = new FakeBridge()
      .on("history_get", () => new Promise((resolve) => (release = resolve)))
      .on("buyer_status", { result: null });
    setBridge(bridge);
    render(
      <AiChatPane
        info={INFO}
        order={ORDER}
        endedReason={null}
        chain={["o1"]}
        onOpenDiff={vi.fn()}
        onOpenFile={vi.fn()}
        onFilesChanged={vi.fn()}
        onQuota={vi.fn()}
        onEnded={vi.fn()}
        onSwitch={vi.fn()}
        onEnd={vi.fn()}
        onOpenWallet={vi.fn()}
        onOpenReview={vi.fn()}
      />,
    );
    await waitFor(() => expect(bridge.listenerCount("buyer-session")).toBe(1));
    act(() => bridge.emit("buyer-session", { kind: "notice", payload: { message: "trực tiếp" } }));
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
    agent(bridge, { kind: "turn_completed" });
    expect(bridge.callsOf("buyer_send")).toHaveLength(1);
  });

  it("sends images alone with the stand-in text, at most four, and takes inserted text", async () => {
    const user = userEvent.setup();
    const { bridge, view } = await ready();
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

    agent(bridge, { kind: "turn_completed" });
    const box = screen.getByLabelText("Yêu cầu cho AI");
    await user.type(box, "Xem lỗi   ");
    view.rerender(
      <AiChatPane
        info={INFO}
        order={ORDER}
        endedReason={null}
        chain={["o1"]}
        externalInsert={{ id: "i1", text: "Lệnh `make` lỗi" }}
        activeFile="src/a.ts"
        onOpenDiff={vi.fn()}
        onOpenFile={vi.fn()}
        onFilesChanged={vi.fn()}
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
