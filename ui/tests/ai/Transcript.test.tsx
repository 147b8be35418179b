import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TRANSCRIPT_PAGE, TranscriptItems } from "../../src/ai/Transcript";
import type { ChatItem } from "../../src/ai/types";

const items: ChatItem[] = Array.from({ length: 100 }, (_, i) => ({ kind: "user", id: `u${i}`, text: `tin ${i}` }));

describe("a long transcript", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("renders the newest page first and adds older pages as the reader reaches them", async () => {
    let reached: (entries: { isIntersecting: boolean }[]) => void = () => {};
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: typeof reached) {
          reached = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    render(<TranscriptItems items={items} actions={{ onOpenFile: vi.fn() }} />);
    expect(screen.queryByText(`tin ${99 - TRANSCRIPT_PAGE}`)).toBeNull();
    expect(screen.getByText(`tin ${100 - TRANSCRIPT_PAGE}`)).toBeInTheDocument();
    await act(async () => reached([{ isIntersecting: true }]));
    expect(screen.getByText(`tin ${100 - 2 * TRANSCRIPT_PAGE}`)).toBeInTheDocument();
    for (let i = 0; i < 3; i++) await act(async () => reached([{ isIntersecting: true }]));
    expect(screen.getByText("tin 0")).toBeInTheDocument();
  });
});
