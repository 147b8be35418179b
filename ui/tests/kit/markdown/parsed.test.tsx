import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREVIEW_AFTER_MS, usePending, useParsed, type Parsed } from "../../../src/kit/markdown/parsed";
import { markdownBlocks } from "../../../src/kit/markdown/tree";

describe("what has arrived past the latest parse", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each<[string, string, Parsed | null, string]>([
    ["no parse yet: the whole text", "# Tiêu đề\n\nđoạn", null, "# Tiêu đề\n\nđoạn"],
    ["the text grew past the parse: what follows it", "đoạn một\n\nđoạn hai", { text: "đoạn một", blocks: [] }, "\n\nđoạn hai"],
    ["the parse is of this text: nothing", "đoạn", { text: "đoạn", blocks: [] }, ""],
    ["the text was replaced: nothing (the new parse follows)", "khác", { text: "đoạn", blocks: [] }, ""],
  ])("%s", (_, text, parsed, pending) => {
    const { result } = renderHook(() => usePending(text, parsed));
    expect(result.current).toBe("");
    act(() => vi.advanceTimersByTime(PREVIEW_AFTER_MS - 1));
    expect(result.current).toBe("");
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(pending);
  });
});

describe("the parse of a text", () => {
  // The simulated page has no worker: the parser answers during the render that asks.
  it("answers the text asked for, and again when it changes", () => {
    const { result, rerender } = renderHook(({ text, streaming }) => useParsed(text, streaming), {
      initialProps: { text: "một *hai*", streaming: true },
    });
    expect(result.current).toEqual({ text: "một *hai*", blocks: markdownBlocks("một *hai*") });
    rerender({ text: "một *hai*\n\n- ba", streaming: false });
    expect(result.current).toEqual({ text: "một *hai*\n\n- ba", blocks: markdownBlocks("một *hai*\n\n- ba") });
  });
});
