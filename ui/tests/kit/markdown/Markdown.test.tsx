import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { Markdown } from "../../../src/kit";
import { setBridge } from "../../../src/native/bridge";
import { FakeBridge } from "../../../src/native/fakeBridge";

function setup(text: string) {
  const bridge = new FakeBridge().on("plugin:opener|open_url", { result: null });
  setBridge(bridge);
  const view = render(<Markdown text={text} />);
  return { bridge, view };
}

describe("safe markdown", () => {
  it("renders GitHub-flavoured Markdown and skips raw HTML", () => {
    const { view } = setup(
      "# Tiêu đề\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] xong\n\n~~bỏ~~ <b>đậm</b> <script>alert(1)</script>\n\n<img src=x onerror=alert(1)>",
    );
    expect(screen.getByRole("heading", { name: "Tiêu đề" })).toBeInTheDocument();
    expect(screen.getByRole("table")).toBeInTheDocument();
    expect(screen.getByRole("checkbox")).toBeChecked();
    expect(view.container.querySelector("del")).toHaveTextContent("bỏ");
    expect(view.container.querySelector("b, script, img")).toBeNull();
    expect(view.container.innerHTML).not.toContain("onerror");
  });

  it.each<[string, string, string | null]>([
    ["an https link", "[tài liệu](https://example.com/a?b=1)", "https://example.com/a?b=1"],
    ["an autolinked address", "xem https://example.com/x nhé", "https://example.com/x"],
    ["a javascript link", "[bấm](javascript:alert(1))", null],
    ["a file link", "[tệp](file:///etc/passwd)", null],
    ["a relative link", "[trang](/wallet)", null],
    ["a page anchor", "[mục](#a)", null],
  ])("%s", async (_name, text, opened) => {
    const user = userEvent.setup();
    const { bridge, view } = setup(text);
    expect(view.container.querySelector("a")).toBeNull();
    const button = view.container.querySelector("button");
    if (opened === null) {
      expect(button).toBeNull();
      return;
    }
    await user.click(button!);
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
      { name: "plugin:opener|open_url", args: { url: opened, with: null } },
    ]);
    expect(window.location.pathname).toBe("/");
  });

  it.each<[string, string, string, boolean]>([
    ["a remote image", "![biểu đồ](https://cdn.example/x.png)", "[Ảnh: biểu đồ]", true],
    ["an image without text", "![](http://cdn.example/y.png)", "[Ảnh]", true],
    ["a data image", "![nhỏ](data:image/png;base64,AAAA)", "[Ảnh: nhỏ]", false],
  ])("%s is never loaded", (_name, text, caption, link) => {
    const { view } = setup(text);
    expect(view.container.querySelector("img")).toBeNull();
    expect(screen.getByText(caption)).toBeInTheDocument();
    expect(view.container.querySelector("button") !== null).toBe(link);
  });
});
