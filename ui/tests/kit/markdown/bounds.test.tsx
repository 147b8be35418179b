import { render, waitFor } from "@testing-library/react";
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { ADVERSARIAL } from "../../../fixtures/markdown";
import { AgentMarkdown } from "../../../src/ai/AgentMarkdown";
import { DEEP_NOTICE, TABLE_NOTICE, markdownBlocks } from "../../../src/kit/markdown/tree";
import { reference } from "./reference";

const repeat = (unit: string, times: number) => unit.repeat(times);


async function drawn(text: string): Promise<{ html: string; root: Element; unmount: () => void }> {
  const view = render(<AgentMarkdown text={text} />);
  const root = view.container.querySelector(".pelko-markdown")!;
  await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"), { timeout: 300_000 });
  return { html: root.innerHTML, root, unmount: view.unmount };
}

const noticed = (blocks: string[]) => blocks.some((block) => block.includes("pelko-markdown-notice"));

const BANNER = "/" + repeat("*", 71) + "/";
const IDENTIFIERS = Array.from({ length: 250 }, (_, i) => "`handler_" + i + "`").join(", ");
const JSON_PAIRS = "[" + Array.from({ length: 300 }, (_, i) => `{"key_${i}": [${i}, "v*${i}"]}`).join(", ") + "]";

// Ordinary answers that an earlier bound escaped or cut: each is drawn exactly as the reference draws it, its code
// exactly as written.
const ORDINARY: { name: string; text: string; code?: string }[] = [
  {
    name: "an indented code block holding a C banner comment",
    text: "Đầu tệp:\n\n    " + BANNER + "\n    int main(void);\n\nXong.",
    code: BANNER + "\nint main(void);\n",
  },
  { name: "a code span of 70 underscores", text: "Dòng phân cách là `" + repeat("_", 70) + "` trong tệp.", code: repeat("_", 70) },
  { name: "a paragraph naming 250 identifiers as code spans", text: "Các hàm đã đổi: " + IDENTIFIERS + "." },
  { name: "an unfenced JSON array of 300 pairs in a sentence", text: "Kết quả là " + JSON_PAIRS + " như mong đợi." },
  { name: "301 bold words", text: Array.from({ length: 301 }, (_, i) => `**từ${i}**`).join(" ") },
  { name: "a fenced block of a long emphasis run", text: "```\n" + repeat("*", 5_000) + "\n```", code: repeat("*", 5_000) + "\n" },
];

describe("ordinary answers are drawn as the parser reads them", () => {
  it.each(ORDINARY)("$name", async ({ text, code }) => {
    expect(noticed(markdownBlocks(text))).toBe(false);
    const page = await drawn(text);
    expect(page.html).toBe(reference(text, true));
    if (code !== undefined) expect(page.root.querySelector("pre code, code")!.textContent).toBe(code);
    page.unmount();
  }, 300_000);
});

// Pieces of the answers an agent writes: prose with inline marks, lists a few levels deep, quotes, tables written
// out, code of any content in fences, headings, footnotes. None is shown as its source, alone or joined.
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
  .map(([depth, lines, lazy]) => lines.map((line, i) => (lazy && i > 0 ? line : repeat("> ", depth) + line)).join("\n"));
const TABLE = fc
  .tuple(fc.integer({ min: 1, max: 8 }), fc.array(fc.array(WORD, { minLength: 1, maxLength: 8 }), { maxLength: 40 }))
  .map(([columns, rows]) =>
    ["|" + repeat(" h |", columns), "|" + repeat("---|", columns), ...rows.map((cells) => "| " + cells.slice(0, columns).join(" | ") + " |")].join("\n"),
  );
// Code of any content, hostile shapes included.
const CODE = fc
  .tuple(fc.constantFrom("```", "~~~", "````"), fc.oneof(fc.string(), fc.constantFrom(...Object.values(ADVERSARIAL)).map((make) => make(3000))))
  .map(([fence, body]) => `${fence}ts\n${body.split(fence[0].repeat(3)).join("")}\n${fence}`);
const HEADING = SENTENCE.map((text) => "## " + text);
const FOOTNOTE = SENTENCE.map((text) => "[^1]: " + text);
const RULE = fc.constantFrom("---", "***", "___", "* * *", repeat("*", 80), repeat("-", 120));
const ANSWER = fc
  .array(fc.oneof(PARAGRAPH, LIST, QUOTE, TABLE, CODE, HEADING, FOOTNOTE, RULE), { minLength: 1, maxLength: 12 })
  .map((blocks) => blocks.join("\n\n"));

it("shows no part of an ordinary answer as its source", () => {
  fc.assert(
    fc.property(ANSWER, (text) => {
      expect(noticed(markdownBlocks(text))).toBe(false);
    }),
    { numRuns: 300 },
  );
});

// An outline of `levels` levels, each indented by `step` spaces more.
const outline = (levels: number, step: number) => Array.from({ length: levels }, (_, i) => repeat(" ", i * step) + `- mức ${i + 1}`).join("\n");

// Both sides of the nesting bound: within it the reference's drawing, past it the deepest part as its source under
// the notice, every word of it still there.
describe("nesting", () => {
  it.each([
    { name: "30 quotes", text: repeat("> ", 30) + "a" },
    { name: "an outline 15 levels deep, indented by 2", text: outline(15, 2) },
    { name: "an outline 15 levels deep, indented by 4", text: outline(15, 4) },
    { name: "15 list markers in a row", text: repeat("- ", 15) + "a" },
  ])("draws $name as the reference", async ({ text }) => {
    expect(noticed(markdownBlocks(text))).toBe(false);
    const page = await drawn(text);
    expect(page.html).toBe(reference(text, true));
    page.unmount();
  }, 300_000);

  it.each([
    { name: "33 quotes", text: repeat("> ", 33) + "cuối" },
    { name: "5,000 quotes", text: repeat(">", 5_000) + " cuối" },
    { name: "an outline 17 levels deep", text: outline(17, 2) + "\n" + repeat(" ", 34) + "cuối" },
    { name: "17 list markers in a row", text: repeat("- ", 17) + "cuối" },
    { name: "a thousand quotes and lists", text: repeat("> - ", 1_000) + "cuối" },
  ])("shows the deepest part of $name as its source under the notice", async ({ text }) => {
    expect(noticed(markdownBlocks(text))).toBe(true);
    const page = await drawn(text);
    expect(page.root.textContent).toContain(DEEP_NOTICE.trim());
    expect(page.root.textContent).toContain("cuối");
    page.unmount();
  }, 300_000);
});

it("says so where a table of short rows padded to a wide header is shown as its source", async () => {
  const table = repeat("|a", 200) + "|\n" + repeat("|-", 200) + "|\n" + repeat("x\n", 30);
  const page = await drawn(table);
  expect(page.root.querySelector("table")).toBeNull();
  expect(page.root.querySelector("pre")!.textContent).toBe(table.trimEnd() + "\n");
  expect(page.root.textContent).toContain(TABLE_NOTICE);
  page.unmount();
});
