import { act, render, waitFor } from "@testing-library/react";
import fc from "fast-check";
import { describe, expect, it, vi } from "vitest";
import { ADVERSARIAL, hostileMarkdownOf } from "../../../fixtures/markdown";
import { AgentMarkdown } from "../../../src/ai/AgentMarkdown";
import { FAILED_NOTICE, Markdown, PLAIN_NOTICE, TIME_NOTICE } from "../../../src/kit/markdown/Markdown";
import {
  MarkdownParser,
  parseLimitMs,
  type FailCause,
  type ParseReply,
  type ParseRequest,
  type WorkerLike,
  type WorkerMessage,
} from "../../../src/kit/markdown/parser";
import { ParseService } from "../../../src/kit/markdown/service";
import { MARKDOWN_LIMITS, markdownBlocks } from "../../../src/kit/markdown/tree";
import { setBridge } from "../../../src/native/bridge";
import { FakeBridge } from "../../../src/native/fakeBridge";
import { externalUrl } from "../../../src/native/website";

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

// Renders a hostile text and holds what the renderer promises of what reaches the page: it never throws, a bounded
// number of elements per kilobyte and of nesting, and nothing live but a button that opens an http(s) address in the
// browser. (The parser's time is bounded by its worker's limit, below and in the benchmark's engines.)
async function holdsBounds(text: string, streaming: boolean) {
  const bridge = new FakeBridge().on("plugin:opener|open_url", { result: null });
  setBridge(bridge);
  const view = render(
    streaming ? <AgentMarkdown text={text} streaming onOpenFile={() => {}} /> : <Markdown text={text} />,
  );
  await waitFor(() => expect(view.container.querySelector("[data-drawn=all]")).not.toBeNull(), { timeout: 300_000 });
  expect(view.container.querySelectorAll("*").length).toBeLessThanOrEqual(50 + 2_000 * (text.length / 1000));
  expect(treeDepth(view.container)).toBeLessThanOrEqual(MARKDOWN_LIMITS.treeDepth + 12);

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

describe("what hostile Markdown puts on the page", () => {
  it.each(Object.entries(ADVERSARIAL))("%s", async (_name, make) => {
    const text = make(600);
    await holdsBounds(text, false);
    await holdsBounds(text, true);
  }, 600_000);

  it("holds its bounds for generated hostile Markdown", async () => {
    await fc.assert(
      fc.asyncProperty(hostileMarkdownOf(300, 60, 12), fc.boolean(), (text, streaming) => holdsBounds(text, streaming)),
      { seed: 20261215, numRuns: 30 },
    );
  }, 600_000);

  // Both sides of each bound: the ordinary shape draws in full, the one past it as its source.
  it.each([
    { name: "an outline 15 levels deep", text: nested(15), deep: true },
    { name: "an outline 17 levels deep", text: nested(17), deep: false },
  ])("$name", ({ text, deep }) => {
    const [list] = markdownBlocks(text);
    expect(list.includes(`mức ${15}`) && list.includes('"tagName":"ul"')).toBe(true);
    expect(list.includes('"value":"- mức')).toBe(!deep);
  });

  it.each([
    { name: "a long table written out", text: table(8, 600, (row) => row), code: false },
    { name: "short rows padded to a wide header", text: table(200, 30, () => ""), code: true },
    { name: "a wide header with few rows", text: table(200, 9, () => ""), code: false },
  ])("$name", ({ text, code }) => {
    const [block] = markdownBlocks(text);
    expect(JSON.parse(block).tagName).toBe(code ? "pre" : "table");
  });
});

// An outline of `levels` levels, each indented by two spaces more.
function nested(levels: number): string {
  return Array.from({ length: levels }, (_, i) => "  ".repeat(i) + `- mức ${i + 1}`).join("\n");
}

// A table of `columns` and `rows`; a row whose `cell` is empty is written as one short cell, padded to the header.
function table(columns: number, rows: number, cell: (row: number) => number | string): string {
  const head = "|" + Array.from({ length: columns }, (_, i) => ` c${i} |`).join("") + "\n|" + "---|".repeat(columns) + "\n";
  return head + Array.from({ length: rows }, (_, row) => {
    const value = cell(row);
    return value === "" ? "x\n" : "|" + ` ${value} |`.repeat(columns) + "\n";
  }).join("");
}

// A worker as the page has one, on the same thread: it says it is ready in a task of its own (after `readyAfter` ms),
// then answers each parse with messages each in a task of its own, or never.
class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent<WorkerMessage>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  readonly parsed: string[] = [];
  readonly replies: ParseReply[] = [];
  terminated = false;

  constructor(
    private readonly answers: boolean,
    packChars?: number,
    readyAfter = 0,
    private readonly service = new ParseService(packChars),
  ) {
    setTimeout(() => this.onmessage?.({ data: { ready: true } } as MessageEvent<WorkerMessage>), readyAfter);
  }

  postMessage(request: ParseRequest): void {
    if (request.kind === "parse") this.parsed.push(request.text);
    if (!this.answers) return;
    for (const reply of this.service.handle(request)) {
      this.replies.push(reply);
      setTimeout(() => this.onmessage?.({ data: structuredClone(reply) } as MessageEvent<WorkerMessage>));
    }
  }

  terminate(): void {
    this.terminated = true;
  }
}

describe("the parser's worker", () => {
  it("parses only the latest text of each answer, in the order asked", async () => {
    const worker = new FakeWorker(true);
    const parser = new MarkdownParser(() => worker);
    const got: [string, string, number][] = [];
    const first = parser.client((text, blocks) => got.push(["first", text, blocks!.length]));
    const second = parser.client((text, blocks) => got.push(["second", text, blocks!.length]));
    first.parse("a", false);
    first.parse("a\n\nb", false);
    second.parse("x", true);
    first.parse("a\n\nb\n\nc", false);
    await waitFor(() => expect(got).toHaveLength(3));
    expect(worker.parsed).toEqual(["a", "x", "a\n\nb\n\nc"]);
    expect(got).toEqual([
      ["first", "a", 1],
      ["second", "x", 1],
      ["first", "a\n\nb\n\nc", 5],
    ]);
  });

  it("sends a growing answer's changed blocks only, and gives each client its whole blocks", async () => {
    const worker = new FakeWorker(true);
    const parser = new MarkdownParser(() => worker);
    const got: (string[] | null)[] = [];
    const client = parser.client((_text, blocks) => got.push(blocks));
    const paragraphs = Array.from({ length: 30 }, (_, i) => `Đoạn **${i}**`);
    for (const count of [10, 20, 30]) {
      client.parse(paragraphs.slice(0, count).join("\n\n"), count < 30);
      await waitFor(() => expect(got).toHaveLength(count / 10));
    }
    expect(worker.replies.map(({ from, blocks }) => [from, blocks!.ends.length])).toEqual([[0, 19], [19, 20], [39, 20]]);
    for (const [i, count] of [10, 20, 30].entries())
      expect(got[i]).toEqual(markdownBlocks(paragraphs.slice(0, count).join("\n\n")));
  });

  // An answer of many blocks: paragraphs, a table and a code block longer than a message.
  const longAnswer =
    Array.from({ length: 40 }, (_, i) => `Đoạn **${i}**, \`mã\` và "dấu, ngoặc" {}`).join("\n\n") +
    "\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\n" +
    "dòng\n".repeat(100) +
    "```";

  it("sends a long answer in messages of at most so many characters of blocks, and gives its client every block once", async () => {
    const worker = new FakeWorker(true, 300);
    const parser = new MarkdownParser(() => worker);
    const got: (string[] | null)[] = [];
    parser.client((_text, blocks) => got.push(blocks)).parse(longAnswer, true);
    await waitFor(() => expect(worker.replies.length).toBeGreaterThan(0));
    await waitFor(() => expect(got).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(got).toEqual([markdownBlocks(longAnswer)]);
    const messages = worker.replies.map(({ blocks, more }) => ({ chars: blocks!.text.length, count: blocks!.ends.length, more }));
    expect(messages.length).toBeGreaterThan(5);
    for (const { chars, count } of messages) expect(chars <= 300 || count === 1).toBe(true);
    expect(messages.map(({ more }) => more)).toEqual(messages.map((_, i) => i < messages.length - 1));
  });

  it("drops the rest of an answer whose client closed meanwhile, and goes on with the next text", () => {
    vi.useFakeTimers();
    try {
      const worker = new FakeWorker(true, 300);
      const parser = new MarkdownParser(() => worker);
      const got: [string, number | undefined][] = [];
      const first = parser.client((_text, blocks) => got.push(["first", blocks?.length]));
      const second = parser.client((_text, blocks) => got.push(["second", blocks?.length]));
      first.parse(longAnswer, true);
      second.parse("**b**", true);
      expect(worker.replies.length).toBeGreaterThan(2);
      // Closed once the first message of its answer is in.
      const deliver = worker.onmessage!;
      worker.onmessage = (event) => {
        deliver(event);
        first.close();
      };
      vi.runAllTimers();
      expect(got).toEqual([["second", 1]]);
      expect(worker.parsed).toEqual([longAnswer, "**b**"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("ends a parse past its time limit: that text is plain, a text adding to it too, the next one gets a new worker", () => {
    vi.useFakeTimers();
    try {
      const workers = [new FakeWorker(false), new FakeWorker(true)];
      const parser = new MarkdownParser(() => workers.shift()!);
      const got: (string[] | null)[] = [];
      const hostile = parser.client((_text, blocks) => got.push(blocks));
      const ordinary = parser.client((_text, blocks) => got.push(blocks));
      const text = "> ".repeat(5_000) + "a";
      hostile.parse(text, false);
      ordinary.parse("**b**", true);
      vi.advanceTimersByTime(parseLimitMs(text) - 1);
      expect(got).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(got).toEqual([null]);
      hostile.parse(text + " thêm", false);
      expect(got).toEqual([null, null]);
      vi.runAllTimers();
      expect(got).toEqual([null, null, ['{"type":"element","tagName":"p","properties":{},"children":[{"type":"element","tagName":"strong","properties":{},"children":[{"type":"text","value":"b"}]}]}']]);
      expect(workers).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("fails the text in hand when the worker cannot run", () => {
    const worker = new FakeWorker(false);
    const parser = new MarkdownParser(() => worker);
    const got: [string[] | null, FailCause | undefined][] = [];
    parser.client((_text, blocks, cause) => got.push([blocks, cause])).parse("a", true);
    worker.onerror?.(new ErrorEvent("error"));
    expect(got).toEqual([[null, "failed"]]);
    expect(worker.terminated).toBe(true);
  });

  it("counts a parse's time from the moment its worker can parse, and says a parse ran out of time", () => {
    vi.useFakeTimers();
    try {
      // A worker that takes long to load (a busy machine), then never answers; the next one answers.
      const loading = 20_000;
      const workers = [new FakeWorker(false, undefined, loading), new FakeWorker(true)];
      const parser = new MarkdownParser(() => workers.shift()!);
      const got: [string, string[] | null, FailCause | undefined][] = [];
      const client = parser.client((text, blocks, cause) => got.push([text, blocks, cause]));
      const text = "Một câu trả lời ngắn.";
      client.parse(text, true);
      vi.advanceTimersByTime(loading + parseLimitMs(text) - 1);
      expect(got).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(got).toEqual([[text, null, "time"]]);
      // Out of time is not the text's fault: while it grows it stays plain, but the finished text is tried again.
      client.parse(text + " Thêm", false);
      expect(got.at(-1)).toEqual([text + " Thêm", null, "time"]);
      client.parse(text + " Thêm.", true);
      vi.runAllTimers();
      expect(got.at(-1)?.[1]).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("says the parser failed on a text's shape, and does not try a text adding to it again", async () => {
    // The worker's service answers null when the parser throws on a text (nesting past its stack).
    const service = new ParseService();
    const handle = service.handle.bind(service);
    service.handle = (request) =>
      request.kind === "parse" && request.text.startsWith("> ")
        ? [{ client: request.client, id: request.id, from: 0, blocks: null, more: false }]
        : handle(request);
    const worker = new FakeWorker(true, undefined, 0, service);
    const parser = new MarkdownParser(() => worker);
    const got: [string[] | null, FailCause | undefined][] = [];
    const client = parser.client((_text, blocks, cause) => got.push([blocks, cause]));
    const deep = "> > > a";
    client.parse(deep, true);
    await waitFor(() => expect(got).toHaveLength(1));
    expect(got).toEqual([[null, "shape"]]);
    client.parse(deep + " b", true);
    expect(got).toEqual([[null, "shape"], [null, "shape"]]);
    expect(worker.parsed).toHaveLength(1);
  });
});

// The page's Markdown with a parser of the test's own: `parse` is what it does with each text (`answer` gives the
// text its blocks, null for plain text).
async function withParser(
  parse: (text: string, answer: (blocks: null, cause?: FailCause) => void) => void,
  run: (markdown: typeof import("../../../src/kit/markdown/Markdown")) => Promise<void> | void,
) {
  vi.resetModules();
  vi.doMock("../../../src/kit/markdown/parser", async (importOriginal) => {
    const actual = await importOriginal<typeof import("../../../src/kit/markdown/parser")>();
    const parser = {
      client: (listener: (text: string, blocks: null, cause?: FailCause) => void) => ({
        parse: (text: string) => parse(text, (blocks, cause) => listener(text, blocks, cause)),
        close: () => {},
      }),
    };
    return { ...actual, markdownParser: () => parser };
  });
  try {
    await run(await import("../../../src/kit/markdown/Markdown"));
  } finally {
    vi.doUnmock("../../../src/kit/markdown/parser");
    vi.resetModules();
  }
}
const givesUp = (_text: string, answer: (blocks: null) => void) => answer(null);

describe("drawing", () => {
  it("shows a text the parser gave up on as plain text under a notice", async () => {
    await withParser(givesUp, ({ Markdown: Failing }) => {
      const view = render(<Failing text={"**đậm** và > sâu"} />);
      expect(view.getByText(PLAIN_NOTICE)).toBeInTheDocument();
      expect(view.container.textContent).toContain("**đậm** và > sâu");
      expect(view.container.querySelector("strong")).toBeNull();
    });
  });

  it("names why a text is plain: its shape, the time its parse took, or a parser that could not run", async () => {
    const cases: [FailCause, string][] = [
      ["shape", PLAIN_NOTICE],
      ["time", TIME_NOTICE],
      ["failed", FAILED_NOTICE],
    ];
    for (const [cause, notice] of cases) {
      await withParser(
        (_text, answer) => answer(null, cause),
        ({ Markdown: Failing }) => {
          const view = render(<Failing text="Một câu." />);
          expect(view.getByText(notice)).toBeInTheDocument();
          for (const other of cases.map(([, text]) => text).filter((text) => text !== notice))
            expect(view.queryByText(other)).toBeNull();
          view.unmount();
        },
      );
    }
  });

  it("shows a long text the parser gave up on a few parts a task, and all of it in the end", async () => {
    await withParser(givesUp, async ({ Markdown: Failing, PARTS_A_TASK, PARTS_A_BOX }) => {
      for (const lines of [10, 1_000]) {
        const text = Array.from({ length: lines }, (_, i) => `dòng ${i} **đậm** ` + "chữ ".repeat(10)).join("\n") + "\nhết";
        const view = render(<Failing text={text} />);
        const root = view.container.querySelector(".pelko-markdown")!;
        const parts = () => root.querySelectorAll(".pelko-markdown-part").length;
        if (lines > 10) {
          // The first parts and the last box, the text's end, where a following reader is.
          expect(parts()).toBeGreaterThanOrEqual(PARTS_A_TASK);
          expect(parts()).toBeLessThanOrEqual(PARTS_A_TASK + PARTS_A_BOX);
          expect(root.querySelectorAll(".pelko-markdown-part")[parts() - 1].textContent).toMatch(/\nhết$/);
          expect(root.getAttribute("data-drawn")).toBe("part");
        }
        await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"), { timeout: 60_000 });
        expect([...root.querySelectorAll(".pelko-markdown-part")].map((part) => part.textContent).join("")).toBe(text);
        view.unmount();
      }
    });
  });

  it("keeps a long preview's parts when it becomes the plain-text fallback", async () => {
    const giveUp: (() => void)[] = [];
    await withParser((_text, answer) => giveUp.push(() => answer(null)), async ({ Markdown: Slow }) => {
      const text = Array.from({ length: 1_000 }, (_, i) => `dòng ${i} **đậm** ` + "chữ ".repeat(10)).join("\n");
      const view = render(<Slow text={text} />);
      const root = view.container.querySelector(".pelko-markdown")!;
      const parts = () => [...root.querySelectorAll(".pelko-markdown-part")];
      // The parser keeps it waiting: the text as it stands, all of it in the end.
      await waitFor(() => expect(parts().map((part) => part.textContent).join("")).toBe(text), { timeout: 60_000 });
      expect(root.querySelector("[data-pending]")).not.toBeNull();
      const before = parts();
      act(() => giveUp.forEach((fail) => fail()));
      expect(view.getByText(PLAIN_NOTICE)).toBeInTheDocument();
      expect(root.querySelector("[data-pending]")).toBeNull();
      expect(root.getAttribute("data-drawn")).toBe("all");
      // The same elements, not a megabyte of new ones put on the page at once.
      expect(parts()).toHaveLength(before.length);
      expect(parts().every((part, i) => part === before[i])).toBe(true);
      expect(parts().map((part) => part.textContent).join("")).toBe(text);
      view.unmount();
    });
  });

  it("draws a long text a step at a time", async () => {
    const text = Array.from({ length: 300 }, (_, i) => `Đoạn **${i}** ` + "chữ ".repeat(100)).join("\n\n");
    const view = render(<Markdown text={text} />);
    expect(view.container.querySelector("[data-drawn=part]")).not.toBeNull();
    expect(view.container.querySelectorAll("strong").length).toBeLessThan(300);
    await waitFor(() => expect(view.container.querySelectorAll("strong")).toHaveLength(300));
    expect(view.container.querySelector("[data-drawn=all]")).not.toBeNull();
  });

  it("draws a streamed text as it grows, a step at most per update, however much arrives at once", async () => {
    const paragraphs = Array.from({ length: 200 }, (_, i) => `Đoạn **${i}** ` + "chữ ".repeat(100));
    const view = render(<Markdown text="" streaming />);
    // Updates with no task between them, as when deltas arrive every frame: each shows its text at once.
    for (let i = 1; i <= 10; i++) {
      view.rerender(<Markdown text={paragraphs.slice(0, i).join("\n\n")} streaming />);
      expect(view.container.querySelectorAll("strong")).toHaveLength(i);
    }
    // The rest at once: a step now, the rest in the tasks that follow.
    view.rerender(<Markdown text={paragraphs.join("\n\n")} streaming />);
    const strong = view.container.querySelectorAll("strong").length;
    expect(strong).toBeLessThan(200);
    expect(strong).toBeGreaterThan(10);
    expect(view.container.querySelector("[data-drawn=part]")).not.toBeNull();
    await act(async () => {});
    await waitFor(() => expect(view.container.querySelectorAll("strong")).toHaveLength(200));
    expect(view.container.querySelector("[data-drawn=all]")).not.toBeNull();
  });
});
