import { describe, expect, it } from "vitest";
import {
  appendLines,
  browseHistory,
  doneText,
  exitCodeOf,
  HISTORY_SIZE,
  lineBlocks,
  pushHistory,
  type TerminalLine,
} from "../../src/terminal/history";

const lines = (n: number, from = 0): TerminalLine[] =>
  Array.from({ length: n }, (_, i) => ({ id: from + i, stream: "stdout", text: String(from + i) }));

describe("pushHistory", () => {
  it.each([
    { history: [], command: "ls", want: ["ls"] },
    { history: ["a", "b"], command: "c", want: ["c", "a", "b"] },
    { history: ["a", "b", "c"], command: "c", want: ["c", "a", "b"] },
    { history: ["a"], command: "a", want: ["a"] },
  ])("$command onto $history", ({ history, command, want }) => {
    expect(pushHistory(history, command)).toEqual(want);
  });

  it("keeps the 30 newest distinct commands; re-running an old one moves it to the front", () => {
    let h: string[] = [];
    for (let i = 1; i <= 31; i++) h = pushHistory(h, `cmd ${i}`);
    expect(h).toHaveLength(HISTORY_SIZE);
    expect(h[0]).toBe("cmd 31");
    expect(h).not.toContain("cmd 1");
    h = pushHistory(h, "cmd 5");
    expect(h[0]).toBe("cmd 5");
    expect(h.filter((c) => c === "cmd 5")).toHaveLength(1);
    expect(h).toHaveLength(HISTORY_SIZE);
  });
});

describe("browseHistory", () => {
  const h = ["newest", "middle", "oldest"];
  it.each([
    { history: h, position: -1, key: "up" as const, want: { position: 0, text: "newest" } },
    { history: h, position: 0, key: "up" as const, want: { position: 1, text: "middle" } },
    { history: h, position: 2, key: "up" as const, want: { position: 2, text: "oldest" } },
    { history: h, position: 2, key: "down" as const, want: { position: 1, text: "middle" } },
    { history: h, position: 0, key: "down" as const, want: { position: -1, text: "" } },
    { history: h, position: -1, key: "down" as const, want: null },
    { history: [], position: -1, key: "up" as const, want: null },
  ])("$key from $position", ({ history, position, key, want }) => {
    expect(browseHistory(history, position, key)).toEqual(want);
  });
});

describe("appendLines", () => {
  it.each([
    { have: 5, add: 1, keep: 600, want: { length: 6, first: 0 } },
    { have: 600, add: 1, keep: 600, want: { length: 601, first: 0 } },
    { have: 601, add: 1, keep: 600, want: { length: 601, first: 1 } },
    { have: 601, add: 10_000, keep: 600, want: { length: 601, first: 10_000 } },
    { have: 450, add: 1, keep: 300, want: { length: 301, first: 150 } },
  ])("$have + $add keeping $keep", ({ have, add, keep, want }) => {
    const out = appendLines(lines(have), lines(add, have), keep);
    expect(out).toHaveLength(want.length);
    expect(out[0].id).toBe(want.first);
    expect(out[out.length - 1].id).toBe(have + add - 1);
  });
});

describe("a run's end", () => {
  it.each([
    { payload: 0, code: 0, text: "— Kết thúc với mã 0" },
    { payload: 3, code: 3, text: "— Kết thúc với mã 3" },
    { payload: -2, code: -2, text: "⏹ Đã dừng lệnh." },
    { payload: undefined, code: -1, text: "— Kết thúc với mã -1" },
    { payload: "3", code: -1, text: "— Kết thúc với mã -1" },
  ])("exitCode $payload", ({ payload, code, text }) => {
    expect(exitCodeOf(payload)).toBe(code);
    expect(doneText(exitCodeOf(payload))).toBe(text);
  });
});

describe("lineBlocks", () => {
  const l = (id: number, stream: TerminalLine["stream"], text: string): TerminalLine => ({ id, stream, text });
  it("joins runs of one stream, keeps meta lines alone and a blank last line visible", () => {
    expect(
      lineBlocks([
        l(1, "meta", "> make"),
        l(2, "stdout", "a"),
        l(3, "stdout", ""),
        l(4, "stdout", "b"),
        l(5, "stderr", "oops"),
        l(6, "stderr", ""),
        l(7, "meta", "x"),
        l(8, "meta", "y"),
      ]),
    ).toEqual([
      { key: 1, stream: "meta", text: "> make" },
      { key: 2, stream: "stdout", text: "a\n\nb" },
      { key: 5, stream: "stderr", text: "oops\n\u00a0" },
      { key: 7, stream: "meta", text: "x" },
      { key: 8, stream: "meta", text: "y" },
    ]);
    expect(lineBlocks([])).toEqual([]);
  });
});
