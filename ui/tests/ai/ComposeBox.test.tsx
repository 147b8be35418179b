import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { MAX_IMAGE_BASE64, splitDataUrl } from "../../src/ai/chatImages";
import { ComposeBox } from "../../src/ai/ComposeBox";
import type { PromptImage } from "../../src/ai/types";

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
