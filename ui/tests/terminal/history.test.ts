import { describe, expect, it } from "vitest";
import {
  appendLines,
  browseHistory,
  doneText,
  exitCodeOf,
  HISTORY_SIZE,
  KEEP_CHARS,
  lineBlocks,
  BLOCK_ANCHOR,
  blockRows,
  HEAD_LINES,
  LONG_LINE_CHARS,
  pushHistory,
  shownText,
  skippedText,
  utf8Bytes,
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

const note = (id: number, lines: number, bytes = 0, pieces = false): TerminalLine => {
  const skipped = { lines, bytes, pieces };
  return { id, stream: "meta", text: skippedText(skipped), skipped };
};
const cmd = (id: number, text = "make"): TerminalLine => ({ id, stream: "meta", text: `> ${text}`, command: true });
const done = (id: number): TerminalLine => ({ id, stream: "meta", text: doneText(0) });
const isOutput = (l: TerminalLine) => l.stream !== "meta";
const texts = (ls: readonly TerminalLine[]) => ls.map((l) => l.text);
const totalChars = (ls: readonly TerminalLine[]) => ls.reduce((n, l) => n + l.text.length, 0);

describe("appendLines", () => {
  // Within the bound nothing goes; past it the list is back within it, its newest line last, its first lines there
  // (output of no command is one run: its start stays, its middle goes under one note).
  it.each([
    { have: 5, add: 1, keep: 600, want: { length: 6, dropped: 0 } },
    { have: 600, add: 1, keep: 600, want: { length: 601, dropped: 0 } },
    { have: 601, add: 1, keep: 600, want: { length: 601, dropped: 2 } },
    { have: 601, add: 10_000, keep: 600, want: { length: 601, dropped: 10_001 } },
    { have: 450, add: 1, keep: 300, want: { length: 301, dropped: 151 } },
  ])("$have + $add keeping $keep", ({ have, add, keep, want }) => {
    const out = appendLines(lines(have), lines(add, have), keep);
    expect(out).toHaveLength(want.length);
    expect(out[out.length - 1].id).toBe(have + add - 1);
    if (want.dropped === 0) return expect(out[0].id).toBe(0);
    expect(texts(out.slice(0, HEAD_LINES))).toEqual(texts(lines(HEAD_LINES)));
    expect(out[HEAD_LINES].skipped).toEqual({ lines: want.dropped, bytes: expect.any(Number), pieces: false });
    expect(out[HEAD_LINES].text).toBe(`… (đã bỏ qua ${want.dropped} dòng) …`);
  });

  // Lines of `size` characters: the text kept stays within the bound, and within it nothing goes.
  const wide = (n: number, size: number, from = 0): TerminalLine[] =>
    lines(n, from).map((l) => ({ ...l, text: l.text.padEnd(size, "y") }));
  it.each([
    { have: 3, add: 1, size: 64 * 1024, want: 4 },
    { have: 4, add: 1, size: 64 * 1024, want: 5 },
    { have: 599, add: 1, size: 436, want: 600 },
    { have: 599, add: 2, size: 436, want: 601 },
    { have: 599, add: 2, size: 437, want: 600 },
    { have: 2, add: 1, size: KEEP_CHARS + 1, want: 2 },
  ])("$have + $add lines of $size characters", ({ have, add, size, want }) => {
    const out = appendLines(wide(have, size), wide(add, size, have), 600);
    expect(out).toHaveLength(want);
    expect(out[out.length - 1].id).toBe(have + add - 1);
    const kept = out.filter((l) => !l.skipped);
    if (kept.length > 1) expect(totalChars(kept)).toBeLessThanOrEqual(KEEP_CHARS);
    if (want === have + add) expect(out[0].id).toBe(0);
  });
});

describe("a flood keeps the commands before it", () => {
  // `echo truoc-lu`, then `seq 1 200000` as the native side sends it: batches of the last lines with what went.
  const before = [cmd(1, "echo truoc-lu"), { id: 2, stream: "stdout" as const, text: "truoc-lu" }, done(3)];
  let id = 10;
  const batch = (from: number, n: number, skipped: number): TerminalLine[] => {
    const out: TerminalLine[] = skipped > 0 ? [note((id += 1), skipped, skipped * 7)] : [];
    for (let i = 0; i < n; i += 1) out.push({ id: (id += 1), stream: "stdout", text: String(from + i) });
    return out;
  };

  it("keeps the earlier command, the flood's command line and its end, with one note where lines went", () => {
    let view = appendLines(before, [cmd(4, "seq 1 200000")], 300);
    view = appendLines(view, batch(1, 600, 0), 600);
    for (let k = 1; k < 40; k += 1) view = appendLines(view, batch(k * 5000 - 599, 600, k === 1 ? 3800 : 4400), 600);
    view = appendLines(view, [done((id += 1))], 600);
    expect(view.length).toBeLessThanOrEqual(601);
    expect(texts(view.slice(0, 5 + HEAD_LINES))).toEqual([
      "> echo truoc-lu",
      "truoc-lu",
      "— Kết thúc với mã 0",
      "> seq 1 200000",
      ...Array.from({ length: HEAD_LINES }, (_, i) => String(i + 1)),
      view[4 + HEAD_LINES].text,
    ]);
    const notes = view.filter((l) => l.skipped);
    expect(notes).toHaveLength(1);
    const tail = view.slice(view.indexOf(notes[0]) + 1, -1);
    // Every line between the head and the tail is counted once.
    expect(notes[0].skipped!.lines).toBe(Number(tail[0].text) - HEAD_LINES - 1);
    expect(tail.at(-1)!.text).toBe("195000");
    expect(view.at(-1)!.text).toBe("— Kết thúc với mã 0");
  });

  it("gives a flood at least half the bound: earlier runs give up their middles, then go whole, oldest first", () => {
    const old: TerminalLine[] = [];
    for (let r = 0; r < 3; r += 1) {
      old.push(cmd((id += 1), `old ${r}`));
      for (let i = 0; i < 200; i += 1) old.push({ id: (id += 1), stream: "stdout", text: `old ${r}.${i}` });
      old.push(done((id += 1)));
    }
    let view = appendLines(old, [cmd((id += 1), "seq")], 300);
    view = appendLines(view, batch(1, 600, 0), 600);
    expect(view.length).toBeLessThanOrEqual(601);
    const commands = texts(view.filter((l) => l.command));
    expect(commands).toEqual(["> old 0", "> old 1", "> old 2", "> seq"].slice(4 - commands.length));
    expect(commands).toContain("> old 2");
    const seq = view.slice(view.findIndex((l) => l.text === "> seq"));
    expect(seq.length).toBeGreaterThanOrEqual(300);
    expect(seq.at(-1)!.text).toBe("600");
    // Each run that lost lines says so once, where they went.
    for (const c of view.filter((l) => l.command)) {
      const at = view.indexOf(c);
      const next = view.findIndex((l, i) => i > at && l.command);
      expect(view.slice(at, next < 0 ? undefined : next).filter((l) => l.skipped).length).toBeLessThanOrEqual(1);
    }
  });

  it("keeps many short runs whole, and lets the oldest go whole once their middles are gone", () => {
    let view: TerminalLine[] = [];
    for (let r = 0; r < 100; r += 1) {
      view = appendLines(view, [cmd((id += 1), `c${r}`)], 300);
      view = appendLines(view, [...batch(0, 8, 0), done((id += 1))], 600);
    }
    expect(view.length).toBeLessThanOrEqual(601);
    expect(view.filter((l) => l.skipped)).toEqual([]);
    expect(texts(view.filter((l) => l.command)).at(-1)).toBe("> c99");
    // Whole runs only: every run kept starts with its command line.
    expect(view[0].command).toBe(true);
  });
});

describe("every run keeps a line naming it", () => {
  // A session as the page receives it: each command's line, its output as the native side sends a flood (its first
  // lines, then a note of what it did not send and its last lines), its end.
  interface Run {
    command: string;
    output: number;
  }
  const SENT = 600;
  const play = (runs: readonly Run[]): TerminalLine[] => {
    let id = 0;
    let view: TerminalLine[] = [];
    const out = (command: string, i: number): TerminalLine => ({ id: (id += 1), stream: "stdout", text: `${command}:${i}` });
    for (const run of runs) {
      view = appendLines(view, [cmd((id += 1), run.command)], 300);
      const batch: TerminalLine[] = [];
      if (run.output <= SENT) for (let i = 1; i <= run.output; i += 1) batch.push(out(run.command, i));
      else {
        for (let i = 1; i <= HEAD_LINES; i += 1) batch.push(out(run.command, i));
        const skipped = run.output - HEAD_LINES - SENT;
        batch.push(note((id += 1), skipped, skipped * 7));
        for (let i = run.output - SENT + 1; i <= run.output; i += 1) batch.push(out(run.command, i));
      }
      for (let at = 0; at < batch.length; at += 200) view = appendLines(view, batch.slice(at, at + 200), 600);
      view = appendLines(view, [done((id += 1))], 600);
    }
    return view;
  };
  // The commands the view names: those with a line of their own, and those one note counts.
  const named = (view: readonly TerminalLine[]) => ({
    commands: view.filter((l) => l.command).map((l) => l.text.split(" … ")[0]),
    counted: view.reduce((n, l) => n + (l.runs ?? 0), 0),
  });
  const small = (command: string): Run => ({ command, output: 1 });
  const flood = (command: string, output: number): Run => ({ command, output });

  it.each([
    { name: "a small run before a flood", runs: [small("echo truoc-1"), flood("seq 1 2000000", 2_000_000)], whole: 1 },
    {
      name: "a small run before a flood and one after it",
      runs: [small("echo truoc-1"), flood("seq 1 2000000", 2_000_000), small("echo giua-2")],
      whole: 2,
    },
    {
      name: "floods in a row",
      runs: [small("echo a"), flood("cat bin", 40_000), flood("seq", 2_000_000), flood("yes", 25_000_000)],
      whole: 1,
    },
    {
      name: "floods between small runs",
      runs: [flood("seq", 3_000), small("echo b"), flood("yes", 90_000), small("echo c"), flood("cat bin", 5_000)],
      whole: 2,
    },
  ])("$name: each run keeps its command, its first and last lines, and its end", ({ runs, whole }) => {
    const view = play(runs);
    expect(view.length).toBeLessThanOrEqual(601);
    expect(named(view)).toEqual({ commands: runs.map((r) => `> ${r.command}`), counted: 0 });
    for (const run of runs) {
      const at = view.findIndex((l) => l.text === `> ${run.command}`);
      const next = view.findIndex((l, i) => i > at && l.command);
      const own = view.slice(at + 1, next < 0 ? undefined : next);
      expect(own[0].text).toBe(`${run.command}:1`);
      expect(own.at(-2)!.text).toBe(`${run.command}:${run.output}`);
      expect(own.at(-1)!.text).toBe(doneText(0));
      // What went is counted once, in one note: the lines kept and the note make the whole output.
      const notes = own.filter((l) => l.skipped);
      expect(notes.length).toBeLessThanOrEqual(1);
      const kept = own.filter(isOutput).length;
      expect(kept + (notes[0]?.skipped?.lines ?? 0)).toBe(run.output);
    }
    // The small runs stay whole.
    expect(view.filter((l) => runs.some((r) => r.output === 1 && l.text === `${r.command}:1`))).toHaveLength(whole);
  });

  it.each([
    { runs: 250, counted: 0 },
    // A command's start leaves room for 300 lines (KEEP_ON_START): the newest 300 runs keep a line each.
    { runs: 1000, counted: 700 },
  ])("$runs short runs: the oldest go whole, each leaving its command and what went", ({ runs, counted }) => {
    const view = play(Array.from({ length: runs }, (_, r) => ({ command: `echo ${r}`, output: 2 })));
    expect(view.length).toBeLessThanOrEqual(601);
    const { commands, counted: got } = named(view);
    expect(got).toBe(counted);
    expect(commands).toEqual(Array.from({ length: runs - counted }, (_, r) => `> echo ${r + counted}`));
    if (counted > 0) expect(view[0].text).toBe(`… (đã bỏ qua ${counted} lệnh trước đó) …`);
    const gone = view.filter((l) => l.gone);
    expect(gone.length).toBeGreaterThan(0);
    expect(gone[gone.length - 1].text).toMatch(/^> echo \d+ … \(đã bỏ qua 2 dòng\) …$/);
    // The newest runs stay whole.
    expect(texts(view.slice(-4))).toEqual([`> echo ${runs - 1}`, `echo ${runs - 1}:1`, `echo ${runs - 1}:2`, doneText(0)]);
  });
});

describe("a note names what went in its unit", () => {
  const piece = (id: number, size: number, marks: Partial<TerminalLine>): TerminalLine => ({
    id,
    stream: "stdout",
    text: "x".repeat(size),
    ...marks,
  });
  it.each([
    { skipped: { lines: 3, bytes: 12, pieces: false }, text: "… (đã bỏ qua 3 dòng) …" },
    { skipped: { lines: 0, bytes: 3 * 65536, pieces: true }, text: "… (đã bỏ qua 196 KB của một dòng dài) …" },
    { skipped: { lines: 2, bytes: 3_400_000, pieces: true }, text: "… (đã bỏ qua 3,4 MB gồm 2 dòng) …" },
    { skipped: { lines: 0, bytes: 999, pieces: true }, text: "… (đã bỏ qua 999 byte của một dòng dài) …" },
  ])("$text", ({ skipped, text }) => {
    expect(skippedText(skipped)).toBe(text);
  });

  it("counts the pieces of one endless line by their size, not as lines", () => {
    const size = 64 * 1024;
    let id = 0;
    let view = appendLines([], [cmd((id += 1), "yes x | tr -d '\\n'")], 300);
    for (let k = 0; k < 12; k += 1) view = appendLines(view, [piece((id += 1), size, { more: true, cont: k > 0 })], 600);
    const notes = view.filter((l) => l.skipped);
    expect(notes).toHaveLength(1);
    expect(notes[0].skipped).toEqual({ lines: 0, bytes: expect.any(Number), pieces: true });
    expect(notes[0].text).toMatch(/^… \(đã bỏ qua [\d,]+ KB của một dòng dài\) …$/);
    expect(totalChars(view.filter((l) => !l.skipped))).toBeLessThanOrEqual(KEEP_CHARS);
  });

  it("counts lines that were not text by the bytes the command wrote", () => {
    // 100 bytes that were not UTF-8 each, shown as 100 "·" (200 bytes of UTF-8).
    const binary = lines(700).map((l) => ({ ...l, text: "·".repeat(100), bytes: 100 }));
    const view = appendLines([], binary, 600);
    const notes = view.filter((l) => l.skipped);
    expect(notes).toHaveLength(1);
    expect(notes[0].skipped).toEqual({ lines: 100, bytes: 100 * 100, pieces: false });
  });

  it.each([
    { text: "abc", bytes: 3 },
    { text: "Tiếng Việt", bytes: 14 },
    { text: "😀", bytes: 4 },
    { text: "\ud800", bytes: 3 },
  ])("$text weighs $bytes bytes", ({ text, bytes }) => {
    expect(utf8Bytes(text)).toBe(bytes);
    expect(utf8Bytes(text)).toBe(new TextEncoder().encode(text).length);
  });
});

describe("output that is not text", () => {
  it.each([
    { text: "plain ascii", shown: "plain ascii" },
    { text: "Tiếng Việt, 中文, ‏עברית", shown: "Tiếng Việt, 中文, ‏עברית" },
    { text: "\u001b[31mred\u001b[0m", shown: "\u001b[31mred\u001b[0m" },
    { text: "ELF\u0000\u0001\u0002tab\there", shown: "ELF···tab\there" },
    { text: "a\ufffdb ש ؈ 中 😀", shown: "a·b · · · ··" },
  ])("$text", ({ text, shown }) => {
    expect(shownText(text)).toBe(shown);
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
      name: "a line of the longest length is drawn whole, in a block of its own beside its run's",
      lines: [l(1, "stdout", "a"), l(2, "stdout", x(LONG_LINE_CHARS)), l(3, "stdout", "b")],
      want: [
        { key: 1, stream: "stdout", text: "a" },
        { key: 2, stream: "stdout", text: x(LONG_LINE_CHARS) },
        { key: 3, stream: "stdout", text: "b" },
      ],
    },
    {
      name: "a run fills a block up to the longest length, whole lines only",
      lines: [l(1, "stdout", x(LONG_LINE_CHARS - 2)), l(2, "stdout", "a"), l(3, "stdout", "b"), l(4, "stdout", "c")],
      want: [
        { key: 1, stream: "stdout", text: `${x(LONG_LINE_CHARS - 2)}\na` },
        { key: 3, stream: "stdout", text: "b\nc" },
      ],
    },
    {
      name: "a block starts at every line whose id is a multiple of the anchor, so that it stays as earlier lines go",
      lines: [l(BLOCK_ANCHOR - 1, "stdout", "a"), l(BLOCK_ANCHOR, "stdout", ""), l(BLOCK_ANCHOR + 1, "stdout", "c")],
      want: [
        { key: BLOCK_ANCHOR - 1, stream: "stdout", text: "a" },
        { key: BLOCK_ANCHOR, stream: "stdout", text: "\nc" },
      ],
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

describe("blockRows", () => {
  it.each([
    { text: "", rowChars: 80, want: 1 },
    { text: "a\n\nb", rowChars: 80, want: 3 },
    { text: "x".repeat(80), rowChars: 80, want: 1 },
    { text: "x".repeat(81), rowChars: 80, want: 2 },
    { text: `${"x".repeat(160)}\ny`, rowChars: 80, want: 3 },
  ])("$rowChars a row: $want", ({ text, rowChars, want }) => {
    expect(blockRows(text, rowChars)).toBe(want);
  });
});
