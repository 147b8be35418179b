import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { AgentMarkdown } from "../../src/ai/AgentMarkdown";
import { inlineFilePath, splitMarkdownBlocks } from "../../src/ai/markdownBlocks";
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

describe("splitMarkdownBlocks", () => {
  it.each([
    { text: "a\n\nb\n\n\nc", blocks: ["a\n", "b\n", "c"] },
    { text: "```\nx\n\ny\n```\n\nz", blocks: ["```\nx\n\ny\n```\n", "z"] },
    { text: "~~~~\n```\n\n~~~\n~~~~\nafter", blocks: ["~~~~\n```\n\n~~~\n~~~~\nafter"] },
    { text: "đang gõ", blocks: ["đang gõ"] },
  ])("$text", ({ text, blocks }) => {
    expect(splitMarkdownBlocks(text)).toEqual(blocks);
  });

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
