import { fireEvent, render, waitFor } from "@testing-library/react";
import commonmark from "commonmark-spec";
import fc from "fast-check";
import { describe, expect, it, vi } from "vitest";
import { AgentMarkdown } from "../../../src/ai/AgentMarkdown";
import { BOXED_AFTER, Markdown, PLAIN_NOTICE } from "../../../src/kit/markdown/Markdown";
import { MarkdownDocument, markdownBlocks } from "../../../src/kit/markdown/tree";
import { reference } from "./reference";


// The page's DOM once the text is drawn whole (a long one takes several steps).
async function drawn(text: string, agent: boolean): Promise<string> {
  const view = render(agent ? <AgentMarkdown text={text} /> : <Markdown text={text} />);
  const root = view.container.querySelector(".pelko-markdown")!;
  await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"), { timeout: 300_000 });
  const html = root.innerHTML;
  view.unmount();
  return html;
}

const PARAGRAPH = "Đã đọc `src/app.ts` và **sửa** lỗi ở hàm `login`, xem [tài liệu](https://example.com/docs). ";
// Ordinary text around an example: past the sizes that used to be cut at blank lines.
const BEFORE = Array.from({ length: 4 }, (_, i) => `Đoạn ${i}: ` + PARAGRAPH.repeat(2)).join("\n\n") + "\n\n";
const AFTER = "\n\n" + Array.from({ length: 2 }, (_, i) => `Sau ${i}: ` + PARAGRAPH).join("\n\n");

const ALONE = ["[foo][ref[]\n\n[ref[]: /uri\n"];
const SECTIONS = [...new Set(commonmark.tests.map((test) => test.section))];

describe("CommonMark's examples draw as the whole-document reference", () => {
  it.each(SECTIONS)("%s: each example alone, and all of them inside a long answer", async (section) => {
    const examples = commonmark.tests.filter((test) => test.section === section).map((test) => test.markdown);
    for (const markdown of examples) expect(await drawn(markdown, false), markdown).toBe(reference(markdown, false));
    // Each after ordinary text and before more of it (an unclosed fence or HTML block takes what follows, in both).
    // Left out: an example whose meaning changes with the definitions of the others, where the two parsers read a
    // shape CommonMark leaves to them ("[foo]" defined elsewhere, then "[ref[]": a link for markdown-it, text for
    // remark).
    const long = examples
      .filter((markdown) => !ALONE.includes(markdown))
      .map((markdown) => BEFORE + markdown + AFTER)
      .join("\n\n");
    expect(await drawn(long, false)).toBe(reference(long, false));
  }, 300_000);
});

const range = (n: number) => Array.from({ length: n }, (_, i) => i + 1);
// The indentation that continues item `i` of an ordered list.
const pad = (i: number) => " ".repeat(String(i).length + 2);
const CODE_LINE = "  const total = items.reduce((sum, item) => sum + item.price * item.count, 0); // tổng\n";

// Ordinary answers past every size the page used to cut at: each draws as the reference, with no plain-text part,
// and in the shape the check names.
const ORDINARY: { name: string; text: string; check: (root: Element) => void }[] = [
  {
    name: "an 80-step plan with sub-bullets",
    text: "Kế hoạch:\n\n" + range(80).map((i) => `${i}. Bước ${i}: sửa \`src/m${i}.ts\`\n${pad(i)}- kiểm tra\n${pad(i)}- chạy thử`).join("\n"),
    check: (root) => {
      expect(root.querySelectorAll(":scope > ol > li")).toHaveLength(80);
      expect(root.querySelectorAll(":scope > ol > li > ul > li")).toHaveLength(160);
    },
  },
  {
    name: "a fenced code block of 30,000 characters",
    text: "Mã:\n\n```ts\n" + CODE_LINE.repeat(Math.ceil(30_000 / CODE_LINE.length)) + "```\n\nXong.",
    check: (root) => {
      expect(root.querySelectorAll("pre")).toHaveLength(1);
      expect(root.querySelector("pre code")!.textContent!.length).toBeGreaterThan(30_000);
    },
  },
  {
    name: "a paragraph of 3,000 characters",
    text: PARAGRAPH.repeat(32),
    check: (root) => expect(root.querySelectorAll(":scope > p")).toHaveLength(1),
  },
  {
    name: "a checklist of 40 items with links",
    text: range(40).map((i) => `- [${i % 2 ? "x" : " "}] [mục ${i}](https://example.com/${i})`).join("\n"),
    check: (root) => {
      expect(root.querySelectorAll("input[type=checkbox]")).toHaveLength(40);
      expect(root.querySelectorAll("button[title^='https://example.com/']")).toHaveLength(40);
    },
  },
  {
    name: "a five-level outline indented by four spaces",
    text: range(30).map((i) => range(5).map((level) => " ".repeat(4 * (level - 1)) + `- mức ${level} của ${i}`).join("\n")).join("\n"),
    check: (root) => expect(root.querySelectorAll("ul ul ul ul ul > li")).toHaveLength(30),
  },
  {
    name: "fences inside list items 1 to 15",
    text: range(15).map((i) => `${i}. Bước ${i}:\n\n${pad(i)}\`\`\`sh\n${pad(i)}npm test -- ${i}\n\n${pad(i)}echo xong\n${pad(i)}\`\`\``).join("\n\n"),
    check: (root) => {
      expect(root.querySelectorAll(":scope > ol > li")).toHaveLength(15);
      expect(root.querySelectorAll("li pre")).toHaveLength(15);
    },
  },
  {
    name: "reference links defined at the end",
    text: range(40).map((i) => `Đoạn ${i} dẫn tới [tài liệu ${i}][d${i % 5}]. ` + PARAGRAPH).join("\n\n") + "\n\n" +
      range(5).map((i) => `[d${i - 1}]: https://example.org/d${i - 1}`).join("\n"),
    check: (root) => expect(root.querySelectorAll("button[title^='https://example.org/d']")).toHaveLength(40),
  },
  {
    name: "footnotes",
    text: range(30).map((i) => `Ý ${i}[^${i}]. ` + PARAGRAPH).join("\n\n") + "\n\n" + range(30).map((i) => `[^${i}]: Ghi chú ${i}.`).join("\n"),
    check: (root) => expect(root.querySelectorAll("section li")).toHaveLength(30),
  },
  {
    name: "a wide and long table",
    text: "| " + range(8).map((i) => `Cột ${i}`).join(" | ") + " |\n|" + "---|".repeat(8) + "\n" +
      range(300).map((row) => "| " + range(8).map((i) => `ô ${row}.${i}`).join(" | ") + " |").join("\n"),
    check: (root) => {
      expect(root.querySelectorAll("table")).toHaveLength(1);
      expect(root.querySelectorAll("tbody tr")).toHaveLength(300);
    },
  },
  {
    name: "a loose list with paragraphs continuing its items",
    text: range(60).map((i) => `- Mục ${i}\n\n  Tiếp của mục ${i}: ` + PARAGRAPH).join("\n\n"),
    check: (root) => {
      expect(root.querySelectorAll(":scope > ul")).toHaveLength(1);
      expect(root.querySelectorAll(":scope > ul > li > p")).toHaveLength(120);
    },
  },
  {
    name: "a long quote",
    text: range(80).map((i) => `> Dòng ${i} ` + PARAGRAPH).join("\n>\n"),
    check: (root) => expect(root.querySelectorAll(":scope > blockquote")).toHaveLength(1),
  },
  {
    name: "an HTML block holding a blank line",
    text: PARAGRAPH.repeat(30) + "\n\n<details>\n<summary>Chi tiết</summary>\n\nẩn\n\n</details>\n\n" + PARAGRAPH,
    check: (root) => expect(root.querySelectorAll("details, summary")).toHaveLength(0),
  },
];

describe("long ordinary answers draw as the whole-document reference", () => {
  it.each(ORDINARY)("$name", async ({ text, check }) => {
    const html = await drawn(text, true);
    expect(html).toBe(reference(text, true));
    expect(html).not.toContain(PLAIN_NOTICE);
    const root = document.createElement("div");
    root.innerHTML = html;
    check(root);
  }, 300_000);
});

// What a streamed answer shows once complete, given its text in deltas cut at `cuts`.
async function streamed(text: string, cuts: number[]): Promise<string> {
  const view = render(<AgentMarkdown text="" streaming />);
  for (const cut of [...new Set(cuts.map((at) => at % (text.length + 1)))].sort((a, b) => a - b))
    view.rerender(<AgentMarkdown text={text.slice(0, cut)} streaming />);
  view.rerender(<AgentMarkdown text={text} streaming />);
  view.rerender(<AgentMarkdown text={text} />);
  const root = view.container.querySelector(".pelko-markdown")!;
  await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"), { timeout: 300_000 });
  const html = root.innerHTML;
  view.unmount();
  return html;
}

describe("a streamed answer", () => {
  it.each(ORDINARY.slice(0, 8))("$name ends as the whole answer", async ({ text }) => {
    const whole = await drawn(text, true);
    await fc.assert(
      fc.asyncProperty(fc.array(fc.nat(), { maxLength: 6 }), async (cuts) => {
        expect(await streamed(text, cuts)).toBe(whole);
      }),
      { seed: 20261215, numRuns: 3 },
    );
  }, 300_000);

  // While it grows, only its last block is parsed again: each step shows what the whole text so far would show.
  it("shows at each step what the text so far means", () => {
    const atoms = ["- a\n", "  - b\n", "1. c\n", "\n", "> q\n", "```\n", "x\n", "| a | b |\n", "|---|---|\n", "# h\n",
      "para *em* `code`\n", "===\n", "    indented\n", "<div>\n", "***\n", "[l](https://x.example)\n"];
    fc.assert(
      fc.property(fc.array(fc.constantFrom(...atoms), { maxLength: 40 }), fc.array(fc.nat(), { maxLength: 10 }), (parts, cuts) => {
        const text = parts.join("");
        const document = new MarkdownDocument();
        for (const cut of [...cuts.map((at) => at % (text.length + 1)), text.length].sort((a, b) => a - b))
          expect(document.update(text.slice(0, cut))).toEqual(markdownBlocks(text.slice(0, cut)));
      }),
      { seed: 20261215, numRuns: 300 },
    );
  });
});

// Blocks larger than a task's drawing: one table, one code block, one list, each drawn in slices across tasks.
const ROWS = 1_000;
const LARGE: { name: string; text: string; count: (root: Element) => number; total: number }[] = [
  {
    name: "a table of 1,000 rows",
    text: "Bảng:\n\n| tệp | dòng | ghi chú |\n|:---|---:|:---:|\n" + range(ROWS).map((i) => `| src/m${i}.ts | ${i} | **ổn** \`x\` |`).join("\n") + "\n\nXong.",
    count: (root) => root.querySelectorAll("tbody tr").length,
    total: ROWS,
  },
  {
    name: "a code block of 150,000 characters",
    text: "Mã:\n\n```ts\n" + CODE_LINE.repeat(Math.ceil(150_000 / CODE_LINE.length)) + "```\n\nXong.",
    count: (root) => root.querySelector("pre code")?.textContent?.length ?? 0,
    total: CODE_LINE.length * Math.ceil(150_000 / CODE_LINE.length),
  },
  {
    name: "a list of 1,000 items",
    text: range(ROWS).map((i) => `${i}. Bước ${i}: sửa \`src/m${i}.ts\`, xem [tài liệu](https://example.com/${i})`).join("\n"),
    count: (root) => root.querySelectorAll(":scope > ol > li").length,
    total: ROWS,
  },
];

describe("a block too large for one task", () => {
  it.each(LARGE)("$name is drawn in slices and ends equal to the whole-document reference", async ({ text, count, total }) => {
    const view = render(<AgentMarkdown text={text} />);
    const root = view.container.querySelector(".pelko-markdown")!;
    // The first task draws a part of it.
    const first = count(root);
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(total);
    await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"), { timeout: 300_000 });
    expect(count(root)).toBe(total);
    expect(root.innerHTML).toBe(reference(text, true));
    view.unmount();
  }, 300_000);

  it("streamed, ends as the whole answer", async () => {
    for (const { text } of LARGE) {
      const cuts = [1_000, 30_000, 31_000, text.length - 5];
      expect(await streamed(text, cuts)).toBe(reference(text, true));
    }
  }, 300_000);

  it("copies the whole code block from its copy button before all of it is drawn", async () => {
    const { text } = LARGE[1];
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const view = render(<AgentMarkdown text={text} />);
    const root = view.container.querySelector(".pelko-markdown")!;
    expect(root.getAttribute("data-drawn")).toBe("part");
    fireEvent.click(view.getByTitle("Sao chép"));
    const code = text.slice(text.indexOf("```ts\n") + 6, text.lastIndexOf("```"));
    expect(writeText).toHaveBeenCalledWith(code);
    view.unmount();
  });
});

// An answer of more top-level nodes than `BOXED_AFTER`: its nodes are held in boxes the engine may skip as a whole,
// its first ones too; with the boxes taken away the answer is the reference, and an answer up to the bound has none.
describe("an answer of many thousands of blocks", () => {
  const paragraphs = (n: number) => range(n).map((i) => `Đoạn ${i}: sửa \`src/m${i}.ts\``).join("\n\n");
  const boxesOf = (root: Element) => [...root.querySelectorAll(":scope > .pelko-markdown-box")];
  const unboxed = (html: string) => {
    const root = document.createElement("div");
    root.innerHTML = html;
    for (const box of boxesOf(root)) box.replaceWith(...box.childNodes);
    return root.innerHTML;
  };
  const full = (boxes: number) => Array<number>(boxes).fill(64);

  it.each([
    // n paragraphs and the line breaks between them: 2n - 1 top-level nodes.
    { n: BOXED_AFTER / 2, boxes: [] },
    { n: BOXED_AFTER / 2 + 1, boxes: [...full(32), 1] },
    { n: BOXED_AFTER / 2 + 200, boxes: [...full(38), 15] },
  ])("$n paragraphs: boxes of $boxes nodes from the first one, and the reference without them", async ({ n, boxes }) => {
    const text = paragraphs(n);
    const html = await drawn(text, true);
    const root = document.createElement("div");
    root.innerHTML = html;
    const found = boxesOf(root);
    expect(found.map((box) => box.childNodes.length)).toEqual(boxes);
    if (found.length > 0) expect(root.firstChild).toBe(found[0]);
    expect(unboxed(html)).toBe(reference(text, true));
  }, 300_000);

  it("streamed past the bound, keeps the blocks it drew as they were and boxes what comes after", async () => {
    const text = paragraphs(BOXED_AFTER / 2 + 200);
    const below = text.slice(0, text.indexOf(`Đoạn ${BOXED_AFTER / 2 + 1}:`));
    const view = render(<AgentMarkdown text={below} streaming />);
    const root = view.container.querySelector(".pelko-markdown")!;
    await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"), { timeout: 300_000 });
    expect(boxesOf(root)).toEqual([]);
    const first = root.firstElementChild;
    const drawnBefore = [...root.querySelectorAll("p")];
    view.rerender(<AgentMarkdown text={text} streaming />);
    view.rerender(<AgentMarkdown text={text} />);
    await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"), { timeout: 300_000 });
    // The same elements, not drawn again (where the engine has no observers nothing is far: they stay).
    expect(root.firstElementChild).toBe(first);
    expect(drawnBefore.every((p) => p.isConnected)).toBe(true);
    expect(boxesOf(root).map((box) => box.childNodes.length)).toEqual([...full(6), 15]);
    expect(unboxed(root.innerHTML)).toBe(reference(text, true));
    view.unmount();
  }, 300_000);
});
