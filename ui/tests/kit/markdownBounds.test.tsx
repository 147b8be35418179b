import { render, waitFor } from "@testing-library/react";
import fc from "fast-check";
import { createElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { ADVERSARIAL, hostileMarkdown } from "../../fixtures/markdown";
import { AgentMarkdown } from "../../src/ai/AgentMarkdown";
import { DRAW_STEP_CHARS, Markdown, PLAIN_NOTICE } from "../../src/kit/Markdown";
import {
  LINE_WEIGHT,
  MARKDOWN_LIMITS,
  blockPieces,
  drawWeight,
  lineDepth,
  markdownPieces,
  withinBounds,
} from "../../src/kit/markdownBounds";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { externalUrl } from "../../src/native/website";

// Every text the parser is given, in order.
const parsed = vi.hoisted(() => [] as string[]);
vi.mock("react-markdown", async (importOriginal) => {
  const actual = await importOriginal<typeof import("react-markdown")>();
  return {
    ...actual,
    default: (props: Parameters<typeof actual.default>[0]) => {
      parsed.push(String(props.children));
      return createElement(actual.default, props);
    },
  };
});

function treeDepth(root: Element): number {
  let deepest = 0;
  const stack: [Element, number][] = [[root, 0]];
  while (stack.length) {
    const [element, depth] = stack.pop()!;
    deepest = Math.max(deepest, depth);
    for (const child of element.children) stack.push([child, depth + 1]);
  }
  return deepest;
}

const FENCED = /^ {0,3}(`{3,}|~{3,})/;

// Renders a hostile text and holds what the renderer promises: it never throws, the parser only gets pieces of
// bounded size, about once per character, the page gets a bounded number of elements per kilobyte, and nothing in
// it is live but a button that opens an http(s) address in the browser.
async function holdsBounds(text: string, streaming: boolean) {
  parsed.length = 0;
  const bridge = new FakeBridge().on("plugin:opener|open_url", { result: null });
  setBridge(bridge);
  const view = render(
    streaming ? <AgentMarkdown text={text} streaming onOpenFile={() => {}} /> : <Markdown text={text} />,
  );
  // Drawing a long text takes many steps, and jsdom is slow on a busy machine: wait as long as it takes.
  await waitFor(() => expect(view.container.querySelector("[data-drawn=all]")).not.toBeNull(), { timeout: 300_000 });
  const kilobytes = text.length / 1000;

  for (const input of parsed)
    expect(input.length).toBeLessThanOrEqual(FENCED.test(input) ? MARKDOWN_LIMITS.codeChars : MARKDOWN_LIMITS.chars);
  // Table headers are repeated on each piece of a long table: at most twice the text in all.
  expect(parsed.reduce((sum, input) => sum + input.length, 0)).toBeLessThanOrEqual(2 * text.length + 10);
  expect(view.container.querySelectorAll("*").length).toBeLessThanOrEqual(50 + 700 * kilobytes);
  expect(treeDepth(view.container)).toBeLessThanOrEqual(2 * MARKDOWN_LIMITS.treeDepth + 10);

  expect(view.container.querySelector("a, img, iframe, form, object, embed, [href], [src], [style]")).toBeNull();
  const links = [...view.container.querySelectorAll<HTMLButtonElement>("button[title]")].filter(
    (button) => button.title !== "Sao chép",
  );
  for (const link of links) expect(externalUrl(link.title)).toBe(link.title);
  for (const link of links.slice(0, 3)) link.click();
  for (const call of bridge.callsOf("plugin:opener|open_url"))
    expect(externalUrl((call.args as { url: string }).url)).not.toBeNull();
  view.unmount();
}

describe("bounded Markdown", () => {
  it.each(Object.entries(ADVERSARIAL))("%s (10 KB) renders within its bounds", async (_name, make) => {
    const text = make(10_000);
    await holdsBounds(text, false);
    await holdsBounds(text, true);
  }, 600_000);

  it("holds its bounds for generated hostile Markdown", async () => {
    await fc.assert(
      fc.asyncProperty(hostileMarkdown, fc.boolean(), (text, streaming) => holdsBounds(text, streaming)),
      { seed: 20261215, numRuns: 40 },
    );
  }, 600_000);

  it.each([
    { name: "a short text", text: "# a\n\n- b\n- c", kinds: ["markdown"] },
    { name: "a deep quote", text: "> ".repeat(12) + "a", kinds: ["plain"] },
    { name: "a long line", text: "chữ ".repeat(800), kinds: ["plain"] },
    {
      name: "a long list, cut between items",
      text: Array.from({ length: 100 }, (_, i) => `- mục ${i}`).join("\n"),
      kinds: ["markdown", "markdown", "markdown"],
    },
    {
      name: "a long fenced code block, one piece",
      text: "```ts\n" + "const a = 1;\n".repeat(400) + "```\n",
      kinds: ["markdown"],
    },
    {
      name: "a code block too long even for code",
      text: "```\n" + "x".repeat(MARKDOWN_LIMITS.codeChars) + "\n```",
      kinds: ["plain"],
    },
  ])("$name", ({ text, kinds }) => {
    expect(blockPieces(text).map((piece) => piece.kind)).toEqual(kinds);
  });

  it("repeats a long table's header on each of its pieces", () => {
    const text = "| a | b |\n|---|---|\n" + Array.from({ length: 100 }, (_, i) => `| ${i} | x |\n`).join("");
    const pieces = markdownPieces(text, true);
    expect(pieces.length).toBeGreaterThan(1);
    for (const piece of pieces) {
      expect(piece.kind).toBe("markdown");
      expect(piece.text.startsWith("| a | b |\n|---|---|\n")).toBe(true);
    }
  });

  // A piece of many short lines (each may become an element) weighs more than its characters in a drawing step.
  it.each([
    { name: "a paragraph", piece: { kind: "markdown", text: "chữ ".repeat(500) }, weight: 2_000 },
    { name: "a paragraph with a line break at its end", piece: { kind: "markdown", text: "chữ ".repeat(500) + "\n" }, weight: 2_001 },
    { name: "setext headings", piece: { kind: "markdown", text: "a\n=\n".repeat(19) }, weight: 38 * LINE_WEIGHT },
    {
      name: "table rows padded to a wide header",
      piece: { kind: "markdown", text: "|a".repeat(20) + "|\n" + "|-".repeat(20) + "|\n" + "x\n".repeat(38) },
      weight: 40 * LINE_WEIGHT,
    },
    { name: "a code block", piece: { kind: "markdown", text: "```\n" + "x\n".repeat(200) + "```" }, weight: 202 * LINE_WEIGHT },
    { name: "plain text, laid out in parts", piece: { kind: "plain", text: "x\n".repeat(1000) }, weight: 2_000 },
  ] as const)("draw weight of $name", ({ piece, weight }) => {
    expect(drawWeight(piece)).toBe(weight);
  });

  it.each([
    { line: "plain", depth: 0 },
    { line: "> > a", depth: 2 },
    { line: "- > 1. a", depth: 3 },
    { line: "      - a", depth: 4 },
    { line: "-a", depth: 0 },
    { line: "2024. năm", depth: 1 },
  ])("line depth of $line", ({ line, depth }) => {
    expect(lineDepth(line)).toBe(depth);
  });

  // Emphasis markers inside a code span are not the parser's delimiters; a span closes only on a run of as many
  // backticks as opened it.
  it.each([
    { name: "markers in a code span", text: "`" + "*".repeat(300) + "`", within: true },
    { name: "markers in a double-backtick span", text: "``a ` " + "*".repeat(300) + "``", within: true },
    { name: "markers after an opener a longer run does not close", text: "`" + "*".repeat(300) + "```", within: false },
    { name: "markers after an opener a shorter run does not close", text: "```" + "*".repeat(300) + "`", within: false },
    { name: "markers outside any span", text: "`a` " + "*".repeat(300), within: false },
  ])("delimiters: $name", ({ text, within }) => {
    expect(withinBounds(text)).toBe(within);
  });

  it("shows what it cannot parse as plain text under a notice, and the rest as Markdown", async () => {
    const view = render(<Markdown text={"**trước**\n\n" + "> ".repeat(40) + "sâu\n\n**sau**"} />);
    await waitFor(() => expect(view.container.querySelector("[data-drawn=all]")).not.toBeNull());
    expect(view.getByText(PLAIN_NOTICE)).toBeInTheDocument();
    expect(view.container.querySelectorAll("strong")).toHaveLength(2);
    expect(view.container.textContent).toContain("> > > sâu");
  });

  it("draws a long text a step at a time", async () => {
    const text = Array.from({ length: 60 }, (_, i) => `Đoạn **${i}** ` + "chữ ".repeat(100)).join("\n\n");
    const view = render(<Markdown text={text} />);
    expect(view.container.querySelector("[data-drawn=part]")).not.toBeNull();
    expect(view.container.querySelectorAll("strong").length).toBeLessThan(60);
    await waitFor(() => expect(view.container.querySelectorAll("strong")).toHaveLength(60));
  });

  it("draws a streamed text as it grows, a step at most per update, however much arrives at once", async () => {
    const paragraphs = Array.from({ length: 40 }, (_, i) => `Đoạn **${i}** ` + "chữ ".repeat(100));
    const view = render(<Markdown text="" streaming />);
    // Updates with no task between them, as when deltas arrive every frame: each shows its text at once.
    for (let i = 1; i <= 10; i++) {
      parsed.length = 0;
      view.rerender(<Markdown text={paragraphs.slice(0, i).join("\n\n")} streaming />);
      expect(view.container.querySelectorAll("strong")).toHaveLength(i);
      expect(parsed.join("").length).toBeLessThanOrEqual(DRAW_STEP_CHARS);
    }
    // Thirty paragraphs at once: a step now, the rest in the tasks that follow.
    parsed.length = 0;
    view.rerender(<Markdown text={paragraphs.join("\n\n")} streaming />);
    expect(parsed.join("").length).toBeLessThanOrEqual(DRAW_STEP_CHARS);
    expect(view.container.querySelector("[data-drawn=part]")).not.toBeNull();
    await waitFor(() => expect(view.container.querySelectorAll("strong")).toHaveLength(40));
    expect(view.container.querySelector("[data-drawn=all]")).not.toBeNull();
  });
});
