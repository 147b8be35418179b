import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { TranscriptItems } from "../../src/ai/Transcript";
import type { ChatItem } from "../../src/ai/types";
import { ErrorBoundary } from "../../src/kit";
import { ERROR_RELOAD } from "../../src/kit/ErrorBoundary";

let failing = false;
function Flaky() {
  if (failing) throw new Error("hỏng");
  return <p>đã hiện</p>;
}

describe("error boundaries", () => {
  it("shows a Vietnamese card in place of a part that throws, and mounts it again on reload", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    failing = true;
    render(
      <ErrorBoundary label="Khung AI">
        <Flaky />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("Khung AI: phần này gặp lỗi khi hiển thị");
    expect(screen.getByRole("alert")).toHaveTextContent("hỏng");
    failing = false;
    await userEvent.click(screen.getByRole("button", { name: ERROR_RELOAD }));
    expect(screen.getByText("đã hiện")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps what is typed in another part when one part fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken({ on }: { on: boolean }) {
      if (on) throw new Error("vỡ");
      return null;
    }
    function Page() {
      const [broken, setBroken] = useState(false);
      return (
        <>
          <textarea aria-label="Soạn" />
          <button type="button" onClick={() => setBroken(true)}>
            làm hỏng
          </button>
          <ErrorBoundary label="Hội thoại">
            <Broken on={broken} />
          </ErrorBoundary>
        </>
      );
    }
    render(<Page />);
    await userEvent.type(screen.getByLabelText("Soạn"), "đang gõ dở");
    await userEvent.click(screen.getByRole("button", { name: "làm hỏng" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Hội thoại");
    expect(screen.getByLabelText("Soạn")).toHaveValue("đang gõ dở");
  });

  it("a malformed transcript item fails alone", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const items = [
      { id: "1", kind: "user", text: "câu hỏi" },
      { id: "2", kind: "tool", tool: "read_file", args: null, status: "done", output: [] },
      { id: "3", kind: "assistant", text: "câu trả lời", streaming: false },
    ] as unknown as ChatItem[];
    render(<TranscriptItems items={items} actions={{ onOpenFile: () => {} }} />);
    expect(screen.getByText("câu hỏi")).toBeInTheDocument();
    expect(screen.getByText("câu trả lời")).toBeInTheDocument();
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(screen.getByRole("alert")).toHaveTextContent("Mục hội thoại");
  });
});
