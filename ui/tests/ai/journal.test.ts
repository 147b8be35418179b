import { afterEach, describe, expect, it } from "vitest";
import { journalToChatItems, loadChainTranscript, stripContextPrefix } from "../../src/ai/journal";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import type { JournalRecord } from "../../src/ai/types";
import { nativeExample } from "../../fixtures/native";

describe("stripContextPrefix", () => {
  it.each([
    { text: "  sửa lỗi  ", out: "sửa lỗi" },
    { text: "Bối cảnh bổ sung từ hội thoại được chọn:\nabc\n\n---\nYêu cầu hiện tại:\nlàm tiếp", out: "làm tiếp" },
    { text: "Bối cảnh từ phiên trước\n---\nYêu cầu hiện tại:\n  A  \n---\nYêu cầu tiếp theo:\nB", out: "B" },
    { text: "Bối cảnh từ X\n---\nYêu cầu hiện tại:\n   ", out: "Yêu cầu hiện tại:" },
    { text: "Bối cảnh từ X\nabc\n---\nkhác", out: "khác" },
    { text: "Bối cảnh bổ sung không có dấu", out: "Bối cảnh bổ sung không có dấu" },
    { text: "Hỏi về Bối cảnh từ \n---\nx", out: "Hỏi về Bối cảnh từ \n---\nx" },
  ])("$out", ({ text, out }) => {
    expect(stripContextPrefix(text)).toBe(out);
  });
});

describe("journalToChatItems", () => {
  it("maps each kind and skips the rest", () => {
    let n = 0;
    const records: JournalRecord[] = [
      { kind: "session", data: { root: "/p" } },
      { kind: "prompt", data: { text: "Bối cảnh bổ sung x\n---\nYêu cầu hiện tại:\nhỏi" } },
      { kind: "prompt", data: { text: "", images: [{ mediaType: "image/png", data: "AA==" }] } },
      { kind: "prompt", data: { text: "" } },
      { kind: "assistant", data: { text: "trả lời" } },
      { kind: "assistant_partial", data: { text: "dở" } },
      { kind: "assistant", data: { text: "" } },
      { kind: "file", data: { paths: ["a.ts", "b.ts"] } },
      { kind: "file", data: { tool: "delete_path", paths: ["c.ts"], checkpoint: "c0ffee" } },
      { kind: "command", data: { command: "make", exitCode: 0, tail: "ok" } },
      { kind: "command", data: { command: "false" } },
      { kind: "command", data: { command: "ls", exitCode: "", tail: "DENIED_BY_POLICY: path is outside the project: ../x" } },
    ];
    expect(journalToChatItems(records, () => `i${n++}`)).toEqual([
      { kind: "user", id: "i0", text: "hỏi" },
      { kind: "user", id: "i1", text: "", images: [{ mediaType: "image/png", data: "AA==" }] },
      { kind: "assistant", id: "i2", text: "trả lời", streaming: false },
      { kind: "assistant", id: "i3", text: "dở", streaming: false },
      { kind: "tool", id: "i4", tool: "edit_file", args: { path: "a.ts" }, status: "done", output: [] },
      { kind: "tool", id: "i5", tool: "edit_file", args: { path: "b.ts" }, status: "done", output: [] },
      { kind: "tool", id: "i6", tool: "delete_path", args: { path: "c.ts" }, status: "done", output: [], checkpoint: "c0ffee" },
      { kind: "tool", id: "i7", tool: "run_command", args: { command: "make" }, status: "done", output: [], summary: "exit 0\nok" },
      { kind: "tool", id: "i8", tool: "run_command", args: { command: "false" }, status: "failed", output: [], summary: "exit ?\n" },
      {
        kind: "tool",
        id: "i9",
        tool: "run_command",
        args: { command: "ls" },
        status: "failed",
        output: [],
        summary: "DENIED_BY_POLICY: path is outside the project: ../x",
      },
    ]);
  });
});

describe("loadChainTranscript", () => {
  afterEach(() => setBridge(null));

  it("joins the chain oldest first, marks each hop and skips members that fail or are empty", async () => {
    const journals: Record<string, unknown> = {
      a: [{ kind: "prompt", data: { text: "A" } }],
      b: [],
      d: [{ kind: "assistant", data: { text: "D" } }],
    };
    const bridge = new FakeBridge().on("history_get", (args) => {
      const records = journals[String(args.orderId)];
      if (!records) throw "NOT_FOUND|không có";
      return nativeExample("reply/history_get", records);
    });
    setBridge(bridge);
    const items = await loadChainTranscript("/p", ["a", "b", "c", "d"]);
    expect(items.map((i) => (i.kind === "notice" ? "↳" : i.kind === "user" || i.kind === "assistant" ? i.text : ""))).toEqual([
      "A",
      "↳",
      "D",
    ]);
    expect(bridge.callsOf("history_get").map((c) => c.args)).toEqual(
      ["a", "b", "c", "d"].map((orderId) => ({ orderId, root: "/p" })),
    );
  });
});
