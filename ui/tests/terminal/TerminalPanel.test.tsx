import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { blockRows, LONG_LINE_CHARS } from "../../src/terminal/history";
import { TerminalPanel } from "../../src/terminal/TerminalPanel";
import { resetTerminals, terminalStore } from "../../src/terminal/terminalStore";
import { emitNative, nativeReply } from "../../fixtures/native";

// The output's drawing is watched through the height it gives each block not laid out yet.
vi.mock("../../src/terminal/history", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../src/terminal/history")>();
  return { ...actual, blockRows: vi.fn(actual.blockRows) };
});

afterEach(() => resetTerminals());

function setup() {
  const bridge = new FakeBridge();
  bridge.on("project_exec", nativeReply("project_exec", null)).on("project_exec_stop", nativeReply("project_exec_stop", null));
  setBridge(bridge);
  return bridge;
}

function panel(root = "/home/u/app", onAskAi = vi.fn()) {
  return render(<TerminalPanel root={root} onAskAi={onAskAi} onClose={() => {}} />);
}

const input = () => screen.getByRole("textbox", { name: "Lệnh" });
const log = () => screen.getByRole("log");

// A "local-term" event as the native side emits it (fixtures/native.ts), with these values.
async function emit(bridge: FakeBridge, key: string, payload: Record<string, unknown>) {
  await act(async () => emitNative(bridge, key, payload));
}

describe("TerminalPanel", () => {
  it("runs a command, shows its output and its end, then allows the next one", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    panel();
    expect(log()).toHaveTextContent("Nhập lệnh bash bất kỳ");
    await user.type(input(), "  ls -la  {Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    expect(bridge.callsOf("project_exec")[0].args).toEqual({ root: "/home/u/app", command: "ls -la" });
    expect(input()).toBeDisabled();
    expect(input()).toHaveAttribute("placeholder", "Đang chạy lệnh…");
    // A second start while running does nothing.
    await user.click(screen.getByRole("button", { name: "git status" }));
    expect(bridge.callsOf("project_exec")).toHaveLength(1);

    await emit(bridge, "local-term/line", { kind: "line", stream: "stdout", line: "total 0" });
    await emit(bridge, "local-term/line", { kind: "line", stream: "stderr", line: "ls: warning" });
    await act(async () => bridge.emit("local-term", { kind: "line", stream: "stdout" })); // malformed: no line
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 3 });
    await screen.findByText("— Kết thúc với mã 3");
    expect(screen.getByText("> ls -la")).toHaveClass("text-accent");
    expect(screen.getByText("ls: warning")).toHaveClass("text-danger");
    expect(input()).toBeEnabled();
    expect(screen.getByRole("button", { name: "Gửi lỗi cho AI sửa" })).toBeInTheDocument();
  });

  it("shows gathered output whole and in order, and of a flood the last lines exactly after a note of the rest", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    panel();
    // As the native side gathers lines: several in one event, after `skipped` lines it did not send.
    const batch = (from: number, to: number, skipped: number, stream = "stdout") => ({
      kind: "lines",
      skipped,
      skippedBytes: skipped * 8,
      lines: Array.from({ length: to - from + 1 }, (_, i) => ({ stream, line: String(from + i) })),
    });
    const shown = () => terminalStore.get("/home/u/app").lines.map((l) => l.text);
    const numbers = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => String(from + i));

    await user.type(input(), "make{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    await emit(bridge, "local-term/lines", batch(1, 3, 0));
    await emit(bridge, "local-term/lines", batch(4, 5, 0, "stderr"));
    await emit(bridge, "local-term/line", { kind: "line", stream: "stdout", line: "6" });
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findByText("— Kết thúc với mã 0");
    expect(shown()).toEqual(["> make", ...numbers(1, 6), "— Kết thúc với mã 0"]);
    expect(screen.getByText((_, el) => el?.textContent === "4\n5")).toHaveClass("text-danger");
    expect(screen.queryByText(/đã bỏ qua/)).toBeNull();

    // A flood after it: the earlier command stays with its output; of the flood its command line, its first lines
    // and its last stay, and one note between them counts every line not shown.
    await user.type(input(), "seq 1 2000000{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(2));
    await emit(bridge, "local-term/lines", batch(1, 600, 0));
    await emit(bridge, "local-term/lines", batch(5001, 5600, 4400));
    // Lines the view let go of around the native side's gap count too.
    await screen.findByText("… (đã bỏ qua 5009 dòng) …");
    await emit(bridge, "local-term/lines", batch(1999401, 2000000, 1993800));
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await waitFor(() => expect(screen.getAllByText("— Kết thúc với mã 0")).toHaveLength(2));
    const earlier = ["> make", ...numbers(1, 6), "— Kết thúc với mã 0"];
    const note = "… (đã bỏ qua 1999410 dòng) …";
    expect(shown()).toEqual([...earlier, "> seq 1 2000000", ...numbers(1, 10), note, ...numbers(1999421, 2000000), "— Kết thúc với mã 0"]);
    expect(shown().length).toBeLessThanOrEqual(601);
    expect(screen.getByText(note)).toHaveClass("text-accent");
  });

  it("draws an endless line's pieces in parts laid out as they come near the view, and ordinary output as ever", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    panel();
    await user.type(input(), "head -c 50000000 /dev/zero | tr '\\0' x{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    const piece = (c: string) => ({ stream: "stdout", line: c.repeat(64 * 1024), more: true });
    // As the native side gathers an endless line: pieces of 64 KiB that go on, at most 256 KiB in an event, what
    // went counted by its size.
    await emit(bridge, "local-term/lines", { kind: "lines", skipped: 0, lines: ["a", "b", "c", "d"].map(piece) });
    const gone = 700 * 64 * 1024;
    await emit(bridge, "local-term/lines", { kind: "lines", skipped: 0, skippedBytes: gone, skippedPieces: true, lines: ["e", "f", "g", "h"].map(piece) });
    await emit(bridge, "local-term/line", { kind: "line", stream: "stdout", line: "hết", more: false });
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findByText("— Kết thúc với mã 0");
    const parts = [...log().querySelectorAll<HTMLElement>("[data-part]")];
    // What the view keeps (256 KiB: the last three pieces beside the last lines), every character of it, in parts.
    const kept = terminalStore.get("/home/u/app").lines.map((l) => l.text);
    expect(kept.map((t) => t[0])).toEqual([">", "…", "f", "g", "h", "h", "—"]);
    // Named by its size, never as lines: 705 pieces of 64 KiB of one line.
    expect(kept[1]).toBe("… (đã bỏ qua 46 MB của một dòng dài) …");
    const drawn = parts.map((p) => p.textContent).join("");
    expect(drawn === kept.slice(2, 5).join("")).toBe(true);
    expect(parts).toHaveLength((3 * 64 * 1024) / LONG_LINE_CHARS);
    expect(parts.every((p) => p.classList.contains("break-all") && p.classList.contains("text-fg"))).toBe(true);
    // All but the last are laid out only near the view; the end of the output always is.
    expect(parts.slice(0, -1).every((p) => p.style.contentVisibility === "auto")).toBe(true);
    expect(parts.at(-1)?.style.contentVisibility).toBe("");
    expect(screen.getByText("hết")).not.toHaveAttribute("style");

    // Ordinary output: one block of text per run, nothing put off.
    await user.click(screen.getByRole("button", { name: "Xóa" }));
    await user.type(input(), "ls{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(2));
    await emit(bridge, "local-term/lines", { kind: "lines", skipped: 0, lines: ["a", "b", ""].map((line) => ({ stream: "stdout", line })) });
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findAllByText("— Kết thúc với mã 0");
    expect(log().querySelector("[data-part]")).toBeNull();
    expect(log().querySelector("[style]")).toBeNull();
    expect(screen.getByText((_, el) => el?.textContent === "a\nb\n\u00a0")).toHaveClass("whitespace-pre-wrap", "break-all");

    // Many lines of a few hundred characters (a binary file printed): blocks of whole lines, those out of view put
    // off as the parts of a long line are, every line shown.
    await user.click(screen.getByRole("button", { name: "Xóa" }));
    await user.type(input(), "cat a.out{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(3));
    const binary = Array.from({ length: 400 }, (_, i) => `${i}:${"·".repeat(250)}`);
    await emit(bridge, "local-term/lines", { kind: "lines", skipped: 0, lines: binary.map((line) => ({ stream: "stdout", line })) });
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findAllByText("— Kết thúc với mã 0");
    const blocks = [...log().querySelectorAll<HTMLElement>("div.text-fg")];
    expect(blocks.map((b) => b.textContent).join("\n")).toBe(binary.join("\n"));
    expect(blocks.every((b) => (b.textContent ?? "").length <= LONG_LINE_CHARS)).toBe(true);
    // Large blocks before the last three are put off; the small ones (cut at an anchor) and the last never are.
    const large = blocks.slice(0, -2).filter((b) => (b.textContent ?? "").length >= 1024);
    expect(large.length).toBeGreaterThan(10);
    expect(large.every((b) => b.style.contentVisibility === "auto")).toBe(true);
    expect(blocks.filter((b) => (b.textContent ?? "").length < 1024).every((b) => b.style.contentVisibility === "")).toBe(true);
    expect(blocks.at(-1)?.style.contentVisibility).toBe("");
  });

  it("a run going when the panel closes is still shown on reopening, and its end never ends the next run", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    const first = panel();
    await user.type(input(), "npm run dev{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    first.unmount();

    // Output that arrives while the panel is closed is kept.
    await emit(bridge, "local-term/line", { kind: "line", stream: "stdout", line: "listening on :5173" });
    panel();
    await screen.findByText("listening on :5173");
    expect(input()).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Dừng" }));
    expect(bridge.callsOf("project_exec_stop")).toHaveLength(1);
    await emit(bridge, "local-term/done", { kind: "done", exitCode: -2 });
    await screen.findByText("⏹ Đã dừng lệnh.");

    await user.type(input(), "git status{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(2));
    await emit(bridge, "local-term/line", { kind: "line", stream: "stdout", line: "On branch main" });
    await screen.findByText("On branch main");
    expect(input()).toBeDisabled();
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findByText("— Kết thúc với mã 0");
    expect(input()).toBeEnabled();
  });

  it("a command in another project waits for the earlier run's end, and that end does not end it", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    const a = panel("/home/u/a");
    await user.type(input(), "sleep 100{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    a.unmount();

    panel("/home/u/b");
    await user.type(input(), "make{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec_stop")).toHaveLength(1));
    expect(bridge.callsOf("project_exec")).toHaveLength(1);
    await emit(bridge, "local-term/done", { kind: "done", exitCode: -2 });
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(2));
    expect(bridge.callsOf("project_exec")[1].args).toEqual({ root: "/home/u/b", command: "make" });
    expect(screen.queryByText("⏹ Đã dừng lệnh.")).toBeNull();
    expect(input()).toBeDisabled();
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findByText("— Kết thúc với mã 0");
  });

  it("a command that cannot start shows why and allows the next one", async () => {
    const bridge = setup();
    bridge.on("project_exec", { sequence: [{ reject: "Không chạy được lệnh: No such file or directory" }, nativeReply("project_exec")] });
    const user = userEvent.setup();
    panel();
    await user.type(input(), "ls{Enter}");
    expect(await screen.findByText("Không chạy được lệnh: No such file or directory")).toHaveClass("text-danger");
    expect(input()).toBeEnabled();
    await user.type(input(), "pwd{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(2));
    // The failed start left nothing waiting: the next "done" is this run's.
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findByText("— Kết thúc với mã 0");
  });

  it("typing a command draws the command line alone, never the output again", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    panel();
    await user.type(input(), "cat big.log{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    // Sixteen lines of 2,000 characters: eight blocks, five of them not laid out until near the view.
    const lines = Array.from({ length: 16 }, (_, i) => ({ stream: "stdout", line: String(i).padEnd(2000, "x") }));
    await emit(bridge, "local-term/lines", { kind: "lines", skipped: 0, lines });
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findByText("— Kết thúc với mã 0");
    const drawn = vi.mocked(blockRows);
    expect(drawn).toHaveBeenCalled();
    drawn.mockClear();
    await user.type(input(), "git log");
    expect(input()).toHaveValue("git log");
    expect(drawn).not.toHaveBeenCalled();
    // Output that arrives is drawn as ever.
    await user.keyboard("{Enter}");
    await emit(bridge, "local-term/lines", { kind: "lines", skipped: 0, lines });
    await waitFor(() => expect(drawn).toHaveBeenCalled());
  });

  it("browses the history with the arrow keys", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    panel();
    for (const [i, c] of ["one", "two"].entries()) {
      await user.type(input(), `${c}{Enter}`);
      await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(i + 1));
      await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
      await waitFor(() => expect(input()).toBeEnabled());
    }
    await user.click(input());
    await user.keyboard("{ArrowUp}");
    expect(input()).toHaveValue("two");
    await user.keyboard("{ArrowUp}{ArrowUp}");
    expect(input()).toHaveValue("one");
    await user.keyboard("{ArrowDown}");
    expect(input()).toHaveValue("two");
    await user.keyboard("{ArrowDown}");
    expect(input()).toHaveValue("");
  });

  it("sends the last command and its output to the AI, and clears the lines", async () => {
    const bridge = setup();
    const onAskAi = vi.fn();
    const user = userEvent.setup();
    panel("/home/u/app", onAskAi);
    await user.click(screen.getByRole("button", { name: "npm test" }));
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    await emit(bridge, "local-term/line", { kind: "line", stream: "stdout", line: "ok 1" });
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await user.click(await screen.findByRole("button", { name: "Gửi kết quả cho AI" }));
    expect(onAskAi).toHaveBeenCalledWith("npm test", "> npm test\nok 1\n— Kết thúc với mã 0");
    await user.click(screen.getByRole("button", { name: "Xóa" }));
    expect(log()).toHaveTextContent("Nhập lệnh bash bất kỳ");
  });

  // A command that failed offers its error to the AI; one that ended well, or that the user stopped, its output.
  it.each([
    { exitCode: 1, label: "Gửi lỗi cho AI sửa", end: "— Kết thúc với mã 1" },
    { exitCode: 0, label: "Gửi kết quả cho AI", end: "— Kết thúc với mã 0" },
    { exitCode: -2, label: "Gửi kết quả cho AI", end: "⏹ Đã dừng lệnh." },
  ])("after exit code $exitCode: $label", async ({ exitCode, label, end }) => {
    const bridge = setup();
    const user = userEvent.setup();
    panel();
    await user.type(input(), "npm run dev{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    await emit(bridge, "local-term/line", { kind: "line", stream: "stdout", line: "listening" });
    await emit(bridge, "local-term/done", { kind: "done", exitCode });
    await screen.findByText(end);
    expect(screen.getByRole("button", { name: label })).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: /Gửi (lỗi|kết quả) cho AI/ })).toHaveLength(1);
  });

  it("shows a binary file's output as the text it holds, and text as it is", async () => {
    const bridge = setup();
    const user = userEvent.setup();
    panel();
    await user.type(input(), "cat app.bin{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    // What the native side sends for bytes that are not UTF-8: U+FFFD, and the bytes that decode by chance.
    await emit(bridge, "local-term/lines", {
      kind: "lines",
      skipped: 0,
      lines: [
        { stream: "stdout", line: "\u007fELF\u0002\u0001\u0001\u0000\ufffd\ufffd؈ש中 libc.so.6" },
        { stream: "stdout", line: "Tiếng Việt 中文" },
      ],
    });
    await emit(bridge, "local-term/done", { kind: "done", exitCode: 0 });
    await screen.findByText("— Kết thúc với mã 0");
    expect(terminalStore.get("/home/u/app").lines.map((l) => l.text).slice(1, 3)).toEqual([
      "·ELF········· libc.so.6",
      "Tiếng Việt 中文",
    ]);
  });
});
