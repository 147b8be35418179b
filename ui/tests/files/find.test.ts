import { describe, expect, it } from "vitest";
import { findHits, wrapIndex } from "../../src/files/find";
import { groupHits, readHits, searchSummary } from "../../src/files/search";

const texts = (text: string, query: string) => findHits(text, query).map((h) => [h.line, text.slice(h.start, h.end)]);

describe("find in a file", () => {
  it.each([
    ["case is ignored", "Foo foo\nFOO", "foo", [[1, "Foo"], [1, "foo"], [2, "FOO"]]],
    ["hits do not overlap", "aaaa", "aa", [[1, "aa"], [1, "aa"]]],
    ["pattern characters are plain text", "a.b axb (x)*", ".", [[1, "."]]],
    ["brackets and stars", "f(x)* f(x)", "(x)*", [[1, "(x)*"]]],
    ["blank query finds nothing", "a b", "  ", []],
    ["a query spanning lines finds nothing", "ab\ncd", "b\nc", []],
  ])("%s", (_name, text, query, expected) => {
    expect(texts(text, query)).toEqual(expected);
  });

  it("offsets stay right after a character whose lower case is longer", () => {
    const text = "İİ abc\nxİ abc";
    const hits = findHits(text, "abc");
    expect(hits.map((h) => text.slice(h.start, h.end))).toEqual(["abc", "abc"]);
    expect(hits.map((h) => h.line)).toEqual([1, 2]);
    // The longer character itself is found and selected whole.
    expect(texts("aİb", "i̇")).toEqual([[1, "İ"]]);
    expect(texts("aİb", "İb")).toEqual([[1, "İb"]]);
  });

  it("stops at 300 hits", () => {
    expect(findHits("x ".repeat(400), "x")).toHaveLength(300);
    expect(findHits("x\n".repeat(400), "x").at(-1)?.line).toBe(300);
  });

  it.each([
    [0, 3, 0],
    [3, 3, 0],
    [-1, 3, 2],
    [-4, 3, 2],
    [5, 0, 0],
  ])("wrapIndex(%i, %i) = %i", (i, count, out) => {
    expect(wrapIndex(i, count)).toBe(out);
  });
});

describe("search results", () => {
  const hits = readHits([
    { path: "b.ts", line: 3, text: "x" },
    { path: "a.ts", line: 1, text: "y" },
    { path: "b.ts", line: 9, text: "z" },
    { line: 1 },
  ]);

  it("groups by file in first-seen order", () => {
    expect(groupHits(hits).map((g) => [g.path, g.hits.map((h) => h.line)])).toEqual([
      ["b.ts", [3, 9]],
      ["a.ts", [1]],
    ]);
  });

  it.each([
    [3, "3 kết quả trong 2 file"],
    [199, "199 kết quả trong 1 file"],
    [200, "200+ kết quả trong 1+ file"],
  ])("summary of %i hits", (n, text) => {
    const list = n === 3 ? hits : Array.from({ length: n }, (_, i) => ({ path: "a", line: i + 1, text: "" }));
    expect(searchSummary(list)).toBe(text);
  });
});
