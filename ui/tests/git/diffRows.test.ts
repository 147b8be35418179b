import { describe, expect, it } from "vitest";
import { collapseRows, DIFF_LIMITS, diffRows, splitLines, type DiffRow, type LineRow } from "../../src/git/diffRows";

// The product gives up after a short time; these rows are about the other limits, so a busy machine never trips it
// (the time limit has its own row).
const UNHURRIED = { ...DIFF_LIMITS, timeout: 60_000 };

const text = (lines: string[], eol = "\n") => lines.map((l) => l + eol).join("");
const numbered = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `line ${from + i}`);
// A compact picture of rows: "+3:x" added (new number), "-2:x" removed (old number), "=2/3:x" same, "…17" a gap.
const picture = (rows: DiffRow[]) =>
  rows.map((r) =>
    r.kind === "gap"
      ? `…${r.count}`
      : r.change === "add"
        ? `+${r.newNo}:${r.text}`
        : r.change === "del"
          ? `-${r.oldNo}:${r.text}`
          : `=${r.oldNo}/${r.newNo}:${r.text}`,
  );

describe("splitLines", () => {
  it.each([
    { text: "", want: [] },
    { text: "a", want: ["a"] },
    { text: "a\n", want: ["a\n"] },
    { text: "a\r\nb", want: ["a\r\n", "b"] },
    { text: "\n\n", want: ["\n", "\n"] },
    { text: "a\rb\n", want: ["a\rb\n"] },
  ])("$text", ({ text, want }) => expect(splitLines(text)).toEqual(want));
});

describe("diffRows", () => {
  it.each([
    { name: "both empty", before: null, after: null, want: [], added: 0, removed: 0 },
    { name: "identical", before: "a\nb\n", after: "a\nb\n", want: ["=1/1:a", "=2/2:b"], added: 0, removed: 0 },
    { name: "a new file", before: null, after: "x\ny\n", want: ["+1:x", "+2:y"], added: 2, removed: 0 },
    { name: "a deleted file", before: "x\ny", after: null, want: ["-1:x", "-2:y"], added: 0, removed: 2 },
    {
      name: "a replaced line keeps both numberings",
      before: "a\nb\nc\n",
      after: "a\nB\nc\nd\n",
      want: ["=1/1:a", "-2:b", "+2:B", "=3/3:c", "+4:d"],
      added: 2,
      removed: 1,
    },
    {
      name: "line endings count: CRLF to LF changes every line",
      before: "a\r\nb\r\n",
      after: "a\nb\n",
      want: ["-1:a", "-2:b", "+1:a", "+2:b"],
      added: 2,
      removed: 2,
    },
    {
      name: "a final line break added changes the last line",
      before: "a\nb",
      after: "a\nb\n",
      want: ["=1/1:a", "-2:b", "+2:b"],
      added: 1,
      removed: 1,
    },
    { name: "an empty line is a line", before: "a\n\nb\n", after: "a\nb\n", want: ["=1/1:a", "-2:", "=3/2:b"], added: 0, removed: 1 },
  ])("$name", ({ before, after, want, added, removed }) => {
    const d = diffRows(before, after, UNHURRIED);
    expect(picture(d.rows)).toEqual(want);
    expect([d.added, d.removed, d.mode]).toEqual([added, removed, "exact"]);
  });

  it("keeps each line's ending apart from its text", () => {
    const d = diffRows("a\r\nb", "a\nb", UNHURRIED);
    expect(d.rows.map((r) => [r.change, r.text, r.eol])).toEqual([
      ["del", "a", "crlf"],
      ["add", "a", "lf"],
      ["same", "b", "none"],
    ]);
  });

  it("gives way to a plain removed/added view when the line diff needs too many edits", () => {
    const before = text(["head", "a1", "a2", "a3", "tail"]);
    const after = text(["head", "b1", "b2", "tail"]);
    const d = diffRows(before, after, { ...UNHURRIED, maxEditLength: 2 });
    expect(d.mode).toBe("plain");
    expect(picture(d.rows)).toEqual(["=1/1:head", "-2:a1", "-3:a2", "-4:a3", "+2:b1", "+3:b2", "=5/4:tail"]);
    expect([d.added, d.removed]).toEqual([2, 3]);
  });

  it.each([
    { name: "a rewritten file, which cannot fit the edit limit, is not diffed line by line", after: numbered(5000, 10_000), limits: {} },
    { name: "a reordered file gives up at the time limit", after: numbered(5000).reverse(), limits: { timeout: 1 } },
  ])("5,000 lines: $name", ({ after, limits }) => {
    const d = diffRows(text(numbered(5000)), text(after), { ...UNHURRIED, ...limits });
    expect(d.mode).toBe("plain");
    expect([d.added, d.removed, d.rows.length]).toEqual([5000, 5000, 10_000]);
  });

  it("gives up when the shortest diff needs more edits than allowed, even with every line shared", () => {
    const d = diffRows("a\nb\nc\n", "c\nb\na\n", { ...UNHURRIED, maxEditLength: 2 });
    expect(d.mode).toBe("plain");
    expect(picture(d.rows)).toEqual(["-1:a", "-2:b", "-3:c", "+1:c", "+2:b", "+3:a"]);
    expect(diffRows("a\nb\nc\n", "c\nb\na\n", { ...UNHURRIED, maxEditLength: 4 }).mode).toBe("exact");
  });

  it("does not compute a diff past the size cap", () => {
    const big = text(numbered(50));
    expect(diffRows(big, "", { ...UNHURRIED, maxLines: 49 })).toEqual({ rows: [], added: 0, removed: 0, mode: "too-large" });
    expect(diffRows(big, "", { ...UNHURRIED, maxChars: 100 }).mode).toBe("too-large");
    expect(diffRows(big, "", { ...UNHURRIED, maxLines: 50 }).mode).toBe("exact");
  });
});

describe("collapseRows", () => {
  const insertAt = (n: number, at: number) => {
    const lines = numbered(n);
    return diffRows(text(lines), text([...lines.slice(0, at), "NEW", ...lines.slice(at)]), UNHURRIED).rows;
  };

  it("41 rows with one added in the middle: 3 rows each side and a gap on each side", () => {
    const rows = insertAt(40, 20);
    expect(rows).toHaveLength(41);
    expect(picture(collapseRows(rows))).toEqual([
      "…17",
      "=18/18:line 18",
      "=19/19:line 19",
      "=20/20:line 20",
      "+21:NEW",
      "=21/22:line 21",
      "=22/23:line 22",
      "=23/24:line 23",
      "…17",
    ]);
  });

  it.each([
    { name: "40 rows", rows: insertAt(39, 20), shown: 40 },
    { name: "no change", rows: diffRows(text(numbered(100)), text(numbered(100)), UNHURRIED).rows, shown: 100 },
  ])("$name: every row", ({ rows, shown }) => {
    const out = collapseRows(rows);
    expect(out).toHaveLength(shown);
    expect(out.every((r) => r.kind === "line")).toBe(true);
  });

  it("changes at both ends and close together leave no gap between them", () => {
    const lines = numbered(60);
    const after = ["FIRST", ...lines.slice(1, 30), "X", ...lines.slice(31, 36), "Y", ...lines.slice(37)];
    const out = collapseRows(diffRows(text(lines), text(after), UNHURRIED).rows);
    const gaps = out.filter((r) => r.kind === "gap").map((r) => r.count);
    // Rows 1-2 changed, 3 context after; the changes at lines 31 and 37 share their context.
    expect(gaps).toEqual([30 - 1 - 3 - 3, 60 - 37 - 3]);
    const kept = out.filter((r): r is LineRow => r.kind === "line");
    expect(kept.filter((r) => r.change !== "same")).toHaveLength(6);
  });
});
