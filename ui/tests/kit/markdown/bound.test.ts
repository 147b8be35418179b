import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { ADVERSARIAL, hostileMarkdownOf } from "../../../fixtures/markdown";
import { BOUND_LIMITS, boundMarkdown } from "../../../src/kit/markdown/bound";

const repeat = (unit: string, times: number) => unit.repeat(times);

// Pieces of the answers an agent writes: prose with inline marks, lists a few levels deep, quotes, tables written
// out, code of any content in fences, headings, footnotes. None comes near a limit, alone or joined.
const WORD = fc.constantFrom("chữ", "code", "a_b", "x*y", "2 * 3", "arr[i]", "f(x)", "<T>", "~/path", "#1", "a|b");
const INLINE = fc.oneof(
  WORD,
  WORD.map((w) => `**${w}**`),
  WORD.map((w) => `*${w}*`),
  WORD.map((w) => `_${w}_`),
  WORD.map((w) => `~~${w}~~`),
  WORD.map((w) => "`" + w + "`"),
  WORD.map((w) => `[${w}](https://a.example/${encodeURIComponent(w)})`),
  WORD.map((w) => `![${w}](https://a.example/i.png)`),
  fc.constant("<https://a.example>"),
  fc.constant("[^1]"),
);
const SENTENCE = fc.array(INLINE, { minLength: 1, maxLength: 24 }).map((words) => words.join(" "));
const PARAGRAPH = fc.array(SENTENCE, { minLength: 1, maxLength: 6 }).map((lines) => lines.join("\n"));
const LIST = fc
  .array(fc.tuple(fc.integer({ min: 0, max: 5 }), fc.constantFrom("- ", "* ", "1. ", "- [ ] ", "- [x] "), SENTENCE), {
    minLength: 1,
    maxLength: 30,
  })
  .map((items) => items.map(([depth, marker, text]) => repeat("  ", depth) + marker + text).join("\n"));
const QUOTE = fc
  .tuple(fc.integer({ min: 1, max: 4 }), fc.array(SENTENCE, { minLength: 1, maxLength: 8 }), fc.boolean())
  .map(([depth, lines, lazy]) =>
    lines.map((line, i) => (lazy && i > 0 ? line : repeat("> ", depth) + line)).join("\n"),
  );
const TABLE = fc
  .tuple(fc.integer({ min: 1, max: 8 }), fc.array(fc.array(WORD, { minLength: 1, maxLength: 8 }), { maxLength: 40 }))
  .map(([columns, rows]) =>
    [
      "|" + repeat(" h |", columns),
      "|" + repeat("---|", columns),
      ...rows.map((cells) => "| " + cells.slice(0, columns).join(" | ") + " |"),
    ].join("\n"),
  );
// Code of any content, hostile shapes included: a fence is never looked into.
const CODE = fc
  .tuple(fc.constantFrom("```", "~~~", "````"), fc.oneof(fc.string(), fc.constantFrom(...Object.values(ADVERSARIAL)).map((make) => make(3000))))
  .map(([fence, body]) => `${fence}ts\n${body.split(fence[0].repeat(3)).join("")}\n${fence}`);
const HEADING = SENTENCE.map((text) => "## " + text);
const FOOTNOTE = SENTENCE.map((text) => "[^1]: " + text);
const RULE = fc.constantFrom("---", "***", "___", "* * *", repeat("*", 80), repeat("-", 120));
const ANSWER = fc
  .array(fc.oneof(PARAGRAPH, LIST, QUOTE, TABLE, CODE, HEADING, FOOTNOTE, RULE), { minLength: 1, maxLength: 12 })
  .map((blocks) => blocks.join("\n\n"));

describe("the bound on what the parser sees", () => {
  it("leaves an ordinary answer as it is, character for character", () => {
    fc.assert(
      fc.property(ANSWER, (text) => {
        expect(boundMarkdown(text)).toBe(text);
      }),
      { numRuns: 300 },
    );
  });

  it.each([
    ["quotes 32 deep", repeat("> ", 32) + "a"],
    ["16 lists in a row", repeat("- ", 16) + "a"],
    ["lazy lines up to the limit", "> a\n" + repeat("b\n", BOUND_LIMITS.lazyLines)],
    ["markers up to the limit", repeat("[a](u) ", BOUND_LIMITS.inlineMarkers / 2)],
    ["brackets open up to the limit", repeat("[", BOUND_LIMITS.openBrackets) + "a"],
    ["an emphasis run up to the limit", repeat("*", BOUND_LIMITS.delimiterRun) + "a"],
    ["a table with as many cells as characters", "|a|b|\n|-|-|\n" + repeat("|x|y|\n", 2_000)],
    ["a wide table of few rows", repeat("|a", 600) + "|\n" + repeat("|-", 600) + "|\n" + repeat("x\n", 3)],
    ["a thematic break of 5,000 stars", repeat("*", 5_000)],
    ["hostile shapes inside a fence", "```\n" + repeat(">", 5_000) + "\n" + repeat("[", 5_000) + "\n```"],
    ["hostile shapes inside a list item's fence", "- a\n\n  ```\n  " + repeat("[", 5_000) + "\n  " + repeat("> ", 40) + "\n  ```"],
    ["hostile shapes inside a fence of a quote's list item", "> - a\n>\n>   ```\n>   " + repeat("[", 5_000) + "\n>   ```"],
    ["lazy lines up to the limit after a line indented into an item", "- a\n\n  b\n" + repeat("c\n", BOUND_LIMITS.lazyLines)],
    ["16 lists in a row in a line indented into an item", "- a\n    " + repeat("- ", 16) + "a"],
  ])("leaves %s as it is", (_name, text) => {
    expect(boundMarkdown(text)).toBe(text);
  });

  it.each([
    ["quotes 33 deep", repeat("> ", 33) + "a"],
    ["17 lists in a row", repeat("- ", 17) + "a"],
    ["lazy lines past the limit", "> a\n" + repeat("b\n", BOUND_LIMITS.lazyLines + 1)],
    ["markers past the limit", repeat("[a](u) ", BOUND_LIMITS.inlineMarkers / 2 + 1)],
    ["brackets open past the limit", repeat("[", BOUND_LIMITS.openBrackets + 1) + "a"],
    ["closing brackets past the limit", repeat("]", BOUND_LIMITS.unmatchedBrackets + 1)],
    ["an emphasis run past the limit", repeat("*", BOUND_LIMITS.delimiterRun + 1) + "a"],
    ["a wide table of short rows", repeat("|a", 600) + "|\n" + repeat("|-", 600) + "|\n" + repeat("x\n", 400)],
    // A line indented less than a list item's content ends the item and a fence in it.
    ["17 lists in a row after a list item's fence", "- a\n\n  ```\n" + repeat("- ", 17) + "a"],
    ["brackets past the limit after a list item's fence", "- a\n\n  ~~~\n" + repeat("[", BOUND_LIMITS.openBrackets + 1) + "a"],
    ["17 lists in a row after the fence of a quote's list item", "> - a\n>\n>   ```\n> " + repeat("- ", 17) + "a"],
    ["lazy lines past the limit after a line indented into an item", "- a\n\n  b\n" + repeat("c\n", BOUND_LIMITS.lazyLines + 1)],
    ["17 lists in a row in a line indented into an item", "- a\n    " + repeat("- ", 17) + "a"],
  ])("cuts %s", (_name, text) => {
    expect(boundMarkdown(text)).not.toBe(text);
  });

  it("keeps what comes before a cut and shows the rest of its paragraph as source, the next as Markdown", () => {
    const text = "Trước\n\n" + repeat("- ", 20) + "a\ntiếp\n\n**Sau**";
    expect(boundMarkdown(text)).toBe("Trước\n\n" + repeat("- ", 16) + "\n\n```\n" + repeat("- ", 4) + "a\ntiếp\n```\n\n**Sau**");
  });

  it("ends a paragraph going on lazily past the limit with a blank line", () => {
    const text = "> a\n" + repeat("b\n", BOUND_LIMITS.lazyLines + 5);
    const lines = boundMarkdown(text).split("\n");
    expect(lines[BOUND_LIMITS.lazyLines + 1]).toBe("");
    expect(lines.filter((line) => line === "b")).toHaveLength(BOUND_LIMITS.lazyLines + 5);
  });

  it("shows a wide table of short rows as a code block of its source", () => {
    const table = repeat("|a", 600) + "|\n" + repeat("|-", 600) + "|\n" + repeat("x\n", 399) + "x";
    expect(boundMarkdown("Bảng:\n\n" + table + "\n\nHết")).toBe("Bảng:\n\n```\n" + table + "\n```\n\nHết");
  });

  it("gives a text within every limit: bounding it again changes nothing, and every character is kept", () => {
    fc.assert(
      fc.property(hostileMarkdownOf(6_000, 800), (text) => {
        const bounded = boundMarkdown(text);
        expect(boundMarkdown(bounded)).toBe(bounded);
        // Only blank lines, fences and backslashes (before emphasis markers) are added.
        const letters = (t: string) => t.replace(/[\\`\n]/g, "");
        expect(letters(bounded)).toBe(letters(text));
      }),
      { numRuns: 200 },
    );
  });
});

describe("lists nested by indentation", () => {
  const nested = (levels: number, step: number) =>
    Array.from({ length: levels }, (_, i) => " ".repeat(i * step) + "- mục").join("\n");
  it.each([2, 3, 4])("leaves 16 levels indented %i a level as they are, and cuts 17", (step) => {
    expect(boundMarkdown(nested(16, step))).toBe(nested(16, step));
    expect(boundMarkdown(nested(17, step))).not.toBe(nested(17, step));
  });
  it("reads code indented in an item as code, not as deeper items", () => {
    const code = "- mục\n\n" + Array.from({ length: 40 }, (_, i) => "      " + " ".repeat(i) + "- x").join("\n");
    expect(boundMarkdown(code)).toBe(code);
  });
});

it("counts a quote's paragraphs apart, as the parser reads them", () => {
  const quote = Array.from({ length: 80 }, (_, i) => `> Dòng ${i} ` + repeat("[a](u) **b** ", 10)).join("\n>\n");
  expect(boundMarkdown(quote)).toBe(quote);
});

it("never lets the part before a cut open a fence", () => {
  const text = "```" + repeat("<", 700) + "` ``` ```";
  const bounded = boundMarkdown(text);
  expect(bounded.startsWith("\\```")).toBe(true);
  expect(boundMarkdown(bounded)).toBe(bounded);
});
