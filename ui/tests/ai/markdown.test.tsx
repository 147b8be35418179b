import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import fc from "fast-check";
import { describe, expect, it, vi } from "vitest";
import { ADVERSARIAL, hostileMarkdownOf } from "../../fixtures/markdown";
import { AgentMarkdown } from "../../src/ai/AgentMarkdown";
import { inlineFilePath } from "../../src/ai/markdownBlocks";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";

describe("agent Markdown is untrusted", () => {
  it("skips raw HTML, loads no remote image, and lets only web links out, through the browser", async () => {
    const bridge = new FakeBridge().on("plugin:opener|open_url", { result: null });
    setBridge(bridge);
    const user = userEvent.setup();
    const { container } = render(
      <AgentMarkdown
        text={[
          '<img src="https://evil.example/x.png" onerror="alert(1)"><b>đậm</b>',
          "[ví](/wallet) [js](javascript:alert(1)) [web](https://example.com/a)",
          "![ảnh](https://tracker.example/p.png)",
        ].join("\n\n")}
      />,
    );
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("a")).toBeNull();
    expect(screen.getByText("ví").closest("button")).toBeNull();
    expect(screen.getByText("js").closest("button")).toBeNull();
    expect(screen.getByRole("button", { name: "[Ảnh: ảnh]" })).toBeInTheDocument();
    await user.click(screen.getByText("web"));
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([
      { url: "https://example.com/a", with: null },
    ]);
    expect(window.location.pathname).toBe("/");
  });

  it("turns inline file paths into buttons that open the file", async () => {
    const open = vi.fn();
    render(<AgentMarkdown text={"Xem `src/lib\\app.ts`, `README`, `a/b c.ts` và\n\n```ts\nsrc/x.ts\n```"} onOpenFile={open} />);
    await userEvent.click(screen.getByRole("button", { name: "src/lib\\app.ts" }));
    expect(open).toHaveBeenCalledWith("src/lib/app.ts");
    expect(screen.queryByRole("button", { name: "README" })).toBeNull();
    expect(screen.queryByRole("button", { name: "src/x.ts" })).toBeNull();
  });
});

describe("inlineFilePath", () => {
  it.each([
    { code: "src/app.ts", path: "src/app.ts" },
    { code: "src/lib\\a.test.tsx", path: "src/lib/a.test.tsx" },
    { code: "src\\lib\\a.ts", path: null },
    { code: "app.ts", path: null },
    { code: "src/app", path: null },
    { code: "a b/c.ts", path: null },
    { code: "src/x.verylongext", path: null },
  ])("inline $code", ({ code, path }) => {
    expect(inlineFilePath(code)).toBe(path);
  });
});

// The page's DOM once a text is drawn whole.
async function drawnHtml(container: HTMLElement): Promise<string> {
  await waitFor(() => expect(container.querySelector("[data-drawn=all]")).not.toBeNull(), { timeout: 300_000 });
  return container.innerHTML;
}

// A finished answer renders to the same DOM whether it arrived whole or streamed in deltas cut anywhere.
async function sameWholeAndStreamed(text: string, cuts: number[]) {
  const onOpenFile = () => {};
  const whole = render(<AgentMarkdown text={text} onOpenFile={onOpenFile} />);
  const expected = await drawnHtml(whole.container);
  whole.unmount();
  const streamed = render(<AgentMarkdown text="" streaming onOpenFile={onOpenFile} />);
  for (const cut of [...new Set(cuts.map((at) => at % (text.length + 1)))].sort((a, b) => a - b))
    streamed.rerender(<AgentMarkdown text={text.slice(0, cut)} streaming onOpenFile={onOpenFile} />);
  streamed.rerender(<AgentMarkdown text={text} streaming onOpenFile={onOpenFile} />);
  streamed.rerender(<AgentMarkdown text={text} onOpenFile={onOpenFile} />);
  expect(await drawnHtml(streamed.container)).toBe(expected);
  streamed.unmount();
}

const LONG_ANSWER = Array.from({ length: 12 }, (_, i) =>
  [
    `## Bước ${i}\n\nĐã xem **src/auth/login${i}.ts** và \`src/lib/a${i}.ts\`: ` + "chữ ".repeat(60),
    "- mục một\n- mục hai\n\n- mục ba, sau một dòng trống\n\n  tiếp của mục ba\n- mục bốn",
    "```ts\nconst a = 1;\n\nconst b = 2;\n```",
    "| cột | giá trị |\n|---|---|\n| a | 1 |\n| b | 2 |",
    "> trích dẫn\n>\n> tiếp\n\n1. một\n2. hai",
  ].join("\n\n"),
).join("\n\n");

describe("a streamed answer ends as the same DOM as the whole answer", () => {
  it.each([
    ["headings, lists, code and links", "# Tiêu đề\n\nĐoạn có [liên kết](https://example.com) và `mã`.\n\n- a\n- b\n\n```ts\nx\n```"],
    ["an unclosed fence with blank lines", "Trước\n\n```ts\nconst a = 1;\n\n\nconst b = 2;\n"],
    ["a list split by blank lines", "- a\n- b\n\n- c\n\n  tiếp\n\n1. một\n\n2. hai"],
    ["a table", "| a | b |\n|:-|-:|\n| 1 | 2 |\n| 3 |"],
    ["a reference defined in a later block", "Xem [tài liệu][d] và chú thích[^1].\n\n[d]: https://example.com/d\n\n[^1]: ghi chú"],
    ["setext headings and rules", "Tiêu đề\n===\n\nđoạn\n---\n\n***"],
    ["a long answer kept in blocks", LONG_ANSWER],
    ...Object.entries(ADVERSARIAL).map(([name, make]): [string, string] => [`hostile: ${name}`, make(600)]),
    ["hostile shapes together", Object.values(ADVERSARIAL).map((make) => make(300)).join("\n\n")],
  ])("%s", async (_name, text) => {
    await fc.assert(
      fc.asyncProperty(fc.array(fc.nat(), { maxLength: 8 }), (cuts) => sameWholeAndStreamed(text, cuts)),
      { seed: 20261215, numRuns: 6 },
    );
  }, 600_000);

  it("holds for generated hostile Markdown", async () => {
    await fc.assert(
      fc.asyncProperty(hostileMarkdownOf(300, 60, 12), fc.array(fc.nat(), { maxLength: 8 }), (text, cuts) => sameWholeAndStreamed(text, cuts)),
      { seed: 20261215, numRuns: 30 },
    );
  }, 600_000);
});
