import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { GROUP, boxContent, groups } from "../../../src/kit/markdown/lateBoxes";
import type { BoxWindow } from "../../../src/kit/markdown/window";

// A block's serialised tree: a paragraph of its text.
const tree = (text: string) => JSON.stringify({ type: "element", tagName: "p", properties: {}, children: [{ type: "text", value: text }] });
const trees = (count: number) => Array.from({ length: count }, (_, i) => tree(`đoạn ${i}`));

// Boxes of which only `near` are on the page, with no measured height.
function window(near: Set<string>): BoxWindow {
  return {
    mounted: (id: string) => near.has(id),
    height: (_id: string, _content: string, estimate: () => number) => `${estimate()}em`,
    ref: () => () => {},
  } as unknown as BoxWindow;
}

describe("a box's placeholder", () => {
  it("is estimated from the length of its blocks, and the same blocks give the same signature", () => {
    const short = boxContent([tree("a"), tree("b")]);
    const long = boxContent([tree("a".repeat(1_000)), tree("b")]);
    expect(long.estimate).toBeGreaterThan(short.estimate);
    expect(boxContent([tree("c"), tree("d")]).content).toBe(short.content);
    expect(boxContent([tree("c")]).content).not.toBe(short.content);
  });
});

describe("the blocks drawn, a group at a time", () => {
  const count = 3 * GROUP + 5;
  const drawn = { whole: count, part: 0 };
  it.each<[string, ReadonlySet<number> | null, Set<string>, number, number]>([
    // [what, groups kept without a box, boxes near the view, boxes, blocks on the page]
    ["an answer up to the bound has no box", null, new Set(), 0, count],
    ["past it, every group is in a box, on the page only near the view", new Set(), new Set(["b0", `b${GROUP}`]), 4, 2 * GROUP],
    ["groups drawn before it grew past the bound stay as they are", new Set([0]), new Set(), 3, GROUP],
  ])("%s", (_, kept, near, boxes, blocks) => {
    const { container } = render(<>{groups(trees(count), drawn, {}, window(near), false, kept)}</>);
    expect(container.querySelectorAll(".pelko-markdown-box")).toHaveLength(boxes);
    expect(container.querySelectorAll("p")).toHaveLength(blocks);
  });

  it("draws only what is drawn of the answer", () => {
    const { container } = render(<>{groups(trees(count), { whole: GROUP + 3, part: 0 }, {}, window(new Set()), false, null)}</>);
    expect(container.querySelectorAll("p")).toHaveLength(GROUP + 3);
  });
});
