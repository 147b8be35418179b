import { describe, expect, it } from "vitest";
import {
  appendLines,
  browseHistory,
  doneText,
  exitCodeOf,
  HISTORY_SIZE,
  KEEP_CHARS,
  lineBlocks,
  LONG_LINE_CHARS,
  pushHistory,
  skippedText,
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

  // Lines of `size` characters: the text kept stays within the bound, and within it nothing goes.
  const wide = (n: number, size: number, from = 0): TerminalLine[] =>
    lines(n, from).map((l) => ({ ...l, text: l.text.padEnd(size, "y") }));
  it.each([
    { have: 3, add: 1, size: 64 * 1024, want: { length: 4, first: 0 } },
    { have: 4, add: 1, size: 64 * 1024, want: { length: 4, first: 1 } },
    { have: 599, add: 1, size: 436, want: { length: 600, first: 0 } },
    { have: 599, add: 2, size: 436, want: { length: 601, first: 0 } },
    { have: 599, add: 2, size: 437, want: { length: 599, first: 2 } },
    { have: 2, add: 1, size: KEEP_CHARS + 1, want: { length: 1, first: 2 } },
  ])("$have + $add lines of $size characters", ({ have, add, size, want }) => {
    const out = appendLines(wide(have, size), wide(add, size, have), 600);
    expect(out).toHaveLength(want.length);
    expect(out[0].id).toBe(want.first);
    expect(out[out.length - 1].id).toBe(have + add - 1);
    if (out.length > 1) expect(out.reduce((n, l) => n + l.text.length, 0)).toBeLessThanOrEqual(KEEP_CHARS);
  });
});

describe("a flood's note of skipped lines", () => {
  const note = (id: number, skipped: number): TerminalLine => ({ id, stream: "meta", text: skippedText(skipped), skipped });
  const texts = (ls: TerminalLine[]) => ls.map((l) => l.text);

  const cmd = (id: number): TerminalLine => ({ id, stream: "meta", text: "> make" });
  it.each([
    // The note stays in front of what is kept and counts every line that goes after it, itself taking a line's place.
    { have: [cmd(0), note(1, 1000), ...lines(600, 2)], add: lines(1, 602), want: [skippedText(1001), ...texts(lines(600, 3))] },
    // Notes of later batches join the first.
    {
      have: [note(0, 5), ...lines(2, 1), note(3, 7), ...lines(599, 4)],
      add: lines(3, 603),
      want: [skippedText(5 + 2 + 7 + 2), ...texts(lines(600, 6))],
    },
    // Lines of the run going before its note are counted too; an earlier run's lines and the command line go silently.
    {
      have: [...lines(2), cmd(2), ...lines(1, 3), note(4, 9), ...lines(596, 5)],
      add: lines(4, 601),
      want: [skippedText(10), ...texts(lines(600, 5))],
    },
    // Without a note lines go silently, as they always did; nothing goes while the bound is not reached.
    { have: [cmd(0), ...lines(600, 1)], add: lines(1, 601), want: texts(lines(601, 1)) },
    { have: [note(0, 9), ...lines(10, 1)], add: lines(1, 11), want: [skippedText(9), ...texts(lines(11, 1))] },
  ])("%#", ({ have, add, want }) => {
    const out = appendLines(have, add, 600);
    expect(texts(out)).toEqual(want);
    expect(out.length).toBeLessThanOrEqual(601);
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

  const x = (n: number) => "x".repeat(n);
  it.each([
    {
      name: "a line of the longest length drawn whole stays in its run, as any line",
      lines: [l(1, "stdout", "a"), l(2, "stdout", x(LONG_LINE_CHARS)), l(3, "stdout", "b")],
      want: [{ key: 1, stream: "stdout", text: `a\n${x(LONG_LINE_CHARS)}\nb` }],
    },
    {
      name: "one character longer: drawn in parts of its own, between the run before and the run after",
      lines: [l(1, "stdout", "a"), l(2, "stdout", x(LONG_LINE_CHARS + 1)), l(3, "stdout", "b")],
      want: [
        { key: 1, stream: "stdout", text: "a" },
        { key: "2.0", stream: "stdout", text: x(LONG_LINE_CHARS), part: true },
        { key: "2.1", stream: "stdout", text: "x", part: true },
        { key: 3, stream: "stdout", text: "b" },
      ],
    },
    {
      name: "a piece of 64 KiB from the native side: whole parts, the stream kept",
      lines: [l(7, "stderr", x(64 * 1024))],
      want: Array.from({ length: (64 * 1024) / LONG_LINE_CHARS }, (_, n) => ({
        key: `7.${n}`,
        stream: "stderr",
        text: x(LONG_LINE_CHARS),
        part: true,
      })),
    },
    {
      name: "a character outside the basic plane at a part's end is never cut in two",
      lines: [l(4, "stdout", `${x(LONG_LINE_CHARS - 1)}😀y`)],
      want: [
        { key: "4.0", stream: "stdout", text: x(LONG_LINE_CHARS - 1), part: true },
        { key: "4.1", stream: "stdout", text: "😀y", part: true },
      ],
    },
  ])("$name", ({ lines, want }) => {
    expect(lineBlocks(lines)).toEqual(want);
  });
});
