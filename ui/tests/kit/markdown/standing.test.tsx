import { render, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PARTS_A_TASK, PLAIN_NOTICE, StandingText, useShownParts } from "../../../src/kit/markdown/standing";
import type { BoxWindow } from "../../../src/kit/markdown/window";

const everyBox = {
  mounted: () => true,
  height: () => "1em",
  ref: () => () => {},
} as unknown as BoxWindow;

describe("parts put on the page", () => {
  it.each([
    ["fewer than a task's", 3],
    ["exactly a task's", PARTS_A_TASK],
    ["many tasks' worth", 5 * PARTS_A_TASK + 1],
  ])("%s: the first at once, then all", async (_, count) => {
    const { result } = renderHook(() => useShownParts(count));
    expect(result.current).toBe(Math.min(count, PARTS_A_TASK));
    await waitFor(() => expect(result.current).toBe(count));
  });
});

describe("text shown as it stands", () => {
  it.each([
    // [what, plain, notice shown]
    ["what arrived past the parse", false, false],
    ["a text the parser gave up on", true, true],
  ])("%s", (_, plain, notice) => {
    const parts = ["một\n", "hai\n", "ba"];
    const { container } = render(<StandingText plain={plain} parts={parts} shown={parts.length} boxes={everyBox} growing={false} />);
    expect(container.textContent).toBe((notice ? PLAIN_NOTICE : "") + "một\nhai\nba");
    expect(container.querySelector("[data-pending]") !== null).toBe(!plain);
  });
});
