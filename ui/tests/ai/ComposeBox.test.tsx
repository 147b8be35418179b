import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { MAX_IMAGE_BASE64, splitDataUrl } from "../../src/ai/chatImages";
import { ComposeBox, LARGE_TEXT, PASTING_TEXT, SENDING_TEXT } from "../../src/ai/compose/ComposeBox";
import type { PromptImage } from "../../src/ai/types";
import { SAMPLE_SKILL_PATH } from "../../src/ai/prompt";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { NO_WORKSPACE, WorkspaceContext } from "../../src/workspace/WorkspaceActions";
import { nativeExample, nativeReply } from "../../fixtures/native";
import { deferred } from "../helpers";

describe("images in the compose box", () => {
  it.each([
    { url: "data:image/jpeg;base64,AAA", image: { mediaType: "image/jpeg", data: "AAA" } },
    { url: "data:image/jpg;base64,AAA", image: { mediaType: "image/jpeg", data: "AAA" } },
    { url: "data:image/webp;base64,B", image: { mediaType: "image/webp", data: "B" } },
    { url: "data:image/gif;base64,C", image: { mediaType: "image/png", data: "C" } },
    { url: "không phải data url", image: null },
  ])("$url", ({ url, image }) => {
    expect(splitDataUrl(url)).toEqual(image);
  });

  it("leaves out, and says so, a picture still too large after scaling", async () => {
    const append = vi.fn();
    const prepare = vi.fn(async (file: File): Promise<PromptImage> => ({
      mediaType: "image/jpeg",
      data: file.name === "cao.png" ? "A".repeat(MAX_IMAGE_BASE64 + 1) : "AAAA",
    }));
    render(
      <ComposeBox usable busy={false} historyReady setBusy={vi.fn()} append={append} keepToBottom={vi.fn()} prepareImage={prepare} />,
    );
    const file = (name: string) => new File(["x"], name, { type: "image/png" });
    await userEvent.upload(screen.getByTestId("image-picker"), [file("cao.png"), file("nho.png"), new File(["t"], "a.txt", { type: "text/plain" })]);
    await waitFor(() => expect(screen.getAllByAltText("Đính kèm")).toHaveLength(1));
    expect(append).toHaveBeenCalledWith(expect.objectContaining({ kind: "notice", text: "Mỗi ảnh tối đa ~2 MB.", tone: "danger" }));
    expect(prepare).toHaveBeenCalledTimes(2);
  });
});

describe("skills, files and the rules file in the compose box", () => {
  const SKILLS = {
    skills: [{ name: "review-code", kind: "skill", description: "Kiểm tra bug", path: ".claude/skills/review-code/SKILL.md" }],
    claudeMdPath: "CLAUDE.md",
  };

  function box(bridge: FakeBridge, props: Partial<Parameters<typeof ComposeBox>[0]> = {}) {
    setBridge(bridge);
    const append = vi.fn();
    render(
      // The workspace around the box has a file open.
      <WorkspaceContext.Provider value={{ ...NO_WORKSPACE, activeFile: "src/x.ts" }}>
        <ComposeBox root="/p" orderId="o1" usable busy={false} historyReady setBusy={vi.fn()} append={append} keepToBottom={vi.fn()} {...props} />
      </WorkspaceContext.Provider>,
    );
    return { append, text: screen.getByRole("textbox", { name: "Yêu cầu cho AI" }) as HTMLTextAreaElement };
  }

  it("\"/\" and \"@\" complete at the caret, and the turn carries the file line, the skill and the rules once", async () => {
    const bridge = new FakeBridge()
      .on("project_list_skills", nativeReply("project_list_skills", SKILLS))
      .on("project_find_files", ({ query }) => nativeExample("reply/project_find_files", query === "src/x" ? ["src/x.ts", "src/xy.ts"] : []))
      .on("project_read_skill", ({ path }) => nativeExample("reply/project_read_skill", { body: path === "CLAUDE.md" ? "Quy tắc" : "Xem $ARGUMENTS ($&)" }))
      .on("buyer_send", nativeReply("buyer_send", null));
    const { text, append } = box(bridge);
    await screen.findByRole("button", { name: "Skill (1)" });
    // The context chips: the open file first, then the rules file.
    const chips = [screen.getByTitle(/đính kèm file đang mở/), screen.getByTitle(/quy tắc từ CLAUDE\.md/)];
    expect(chips[0].compareDocumentPosition(chips[1]) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await userEvent.type(text, "/rev");
    expect(screen.getByRole("listbox", { name: "Skills & Commands (/)" })).toBeInTheDocument();
    await userEvent.keyboard("{Enter}");
    expect(text.value).toBe("/review-code ");
    await userEvent.type(text, "fix $1 @src/x");
    expect(await screen.findByRole("option", { name: "src/xy.ts" })).toBeInTheDocument();
    expect(bridge.callsOf("project_find_files").at(-1)?.args.query).toBe("src/x");
    await userEvent.keyboard("{Enter}");
    expect(text.value).toBe("/review-code fix $1 @src/x.ts ");
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(bridge.callsOf("buyer_send")).toHaveLength(1));
    expect(bridge.callsOf("buyer_send")[0].args).toEqual({
      text: "/review-code fix $1 @src/x.ts",
      images: [],
      context: [
        "File người thuê đang mở trên editor: src/x.ts",
        "# Skill được kích hoạt: /review-code (nguồn: .claude/skills/review-code/SKILL.md)\nLàm theo đúng hướng dẫn trong skill này cho yêu cầu bên dưới:\n\nXem fix $1 @src/x.ts ($&)",
        "# Quy tắc dự án (CLAUDE.md)\nQuy tắc",
      ].join("\n\n---\n\n"),
    });
    expect(append).toHaveBeenCalledWith(
      expect.objectContaining({ kind: "notice", text: "⚡ Đã nạp /review-code (.claude/skills/review-code/SKILL.md)" }),
    );
    // The rules file went with the first turn only.
    await userEvent.type(text, "tiếp{Enter}");
    await waitFor(() => expect(bridge.callsOf("buyer_send")).toHaveLength(2));
    expect(bridge.callsOf("buyer_send")[1].args.context).toBe("File người thuê đang mở trên editor: src/x.ts");
  });

  it("the sample skill never overwrites an existing file, and is not offered when the list failed", async () => {
    const bridge = new FakeBridge()
      .on("project_list_skills", nativeReply("project_list_skills", { skills: [], claudeMdPath: null }))
      .on("project_create_entry", { reject: "File hoặc thư mục này đã tồn tại." })
      .on("project_read_file", nativeReply("project_read_file", { path: SAMPLE_SKILL_PATH, text: "của tôi", size: 7 }))
      .on("project_write_file", nativeReply("project_write_file", null));
    const { text } = box(bridge);
    await waitFor(() => expect(bridge.callsOf("project_list_skills")).toHaveLength(1));
    await userEvent.type(text, "/");
    await userEvent.click(await screen.findByRole("button", { name: "Tạo skill mẫu (/review-code)" }));
    await waitFor(() => expect(text.value).toBe("/review-code "));
    expect(bridge.callsOf("project_write_file")).toEqual([]);

    cleanup();
    const failing = new FakeBridge().on("project_list_skills", { reject: "IO" });
    const other = box(failing);
    await waitFor(() => expect(failing.callsOf("project_list_skills")).toHaveLength(1));
    await userEvent.type(other.text, "/");
    expect(screen.getByText(/Chưa tìm thấy skill trong/)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Tạo skill mẫu (/review-code)" })).not.toBeInTheDocument();
  });
});

// A text of megabytes takes the window seconds to lay out and hand over: the box shows the paste or the send is
// under way from the event on (the fake holds the send's answer), and its end. Below the bound nothing changes.
describe("large texts in the compose box", () => {
  function box() {
    const sent = deferred();
    const bridge = new FakeBridge()
      .on("project_list_skills", nativeReply("project_list_skills", { skills: [], claudeMdPath: null }))
      .on("buyer_send", () => sent.promise);
    setBridge(bridge);
    const setBusy = vi.fn();
    render(<ComposeBox root="/p" orderId="o1" usable busy={false} historyReady setBusy={setBusy} append={vi.fn()} keepToBottom={vi.fn()} />);
    return { bridge, sent, setBusy, text: screen.getByRole("textbox", { name: "Yêu cầu cho AI" }) as HTMLTextAreaElement };
  }
  const paste = (target: HTMLTextAreaElement, text: string) =>
    fireEvent.paste(target, { clipboardData: { getData: (type: string) => (type === "text/plain" ? text : ""), items: [] } });

  it.each([
    ["a large text", LARGE_TEXT, PASTING_TEXT],
    ["a text just below the bound", LARGE_TEXT - 1, null],
  ])("pasting %s", async (_, length, shown) => {
    const { text } = box();
    fireEvent.change(text, { target: { value: "đầu  cuối" } });
    text.setSelectionRange(4, 5);
    const pasted = "x".repeat(length);
    const left = paste(text, pasted);
    if (!shown) {
      // The window pastes it itself.
      expect(left).toBe(true);
      expect(screen.queryByRole("status")).toBeNull();
      return;
    }
    expect(left).toBe(false);
    expect(screen.getByRole("status")).toHaveTextContent(shown);
    // Put in where the caret was, replacing the selection; nothing typed before is lost.
    await waitFor(() => expect(text.value).toBe(`đầu ${pasted}cuối`));
    expect(screen.queryByRole("status")).toBeNull();
    expect(text.selectionStart).toBe(4 + length);
  });

  it.each([
    ["a large request", LARGE_TEXT, SENDING_TEXT],
    ["a request just below the bound", LARGE_TEXT - 1, null],
  ])("sending %s", async (_, length, shown) => {
    const { bridge, sent, text } = box();
    await waitFor(() => expect(bridge.callsOf("project_list_skills")).toHaveLength(1));
    fireEvent.change(text, { target: { value: "y".repeat(length) } });
    fireEvent.keyDown(text, { key: "Enter" });
    expect(text.value).toBe("");
    if (shown) expect(await screen.findByRole("status")).toHaveTextContent(shown);
    await waitFor(() => expect(bridge.callsOf("buyer_send")).toHaveLength(1));
    expect(bridge.callsOf("buyer_send")[0].args.text).toHaveLength(length);
    if (!shown) expect(screen.queryByRole("status")).toBeNull();
    await act(async () => sent.resolve(nativeExample("reply/buyer_send", "t1")));
    expect(screen.queryByRole("status")).toBeNull();
  });
});
