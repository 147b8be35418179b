import { describe, expect, it } from "vitest";
import { FAR_SCREENS, NEAR_SCREENS, firstFar, mountedFor, placeholderHeight, runSpans, scrollCorrection, type Span } from "../../../src/kit/markdown/window";

// A view 1,000 pixels high at 5,000-6,000 (scroller coordinates).
const view: Span = { top: 5_000, bottom: 6_000 };
const near = NEAR_SCREENS * 1_000;
const far = FAR_SCREENS * 1_000;

describe("which boxes are on the page for a scroll position", () => {
  it.each([
    // [what, box, mounted before, mounted after]
    ["in the view", { top: 5_200, bottom: 5_400 }, false, true],
    ["straddling the view's top", { top: 4_000, bottom: 5_100 }, false, true],
    ["taller than the view, holding it", { top: 0, bottom: 20_000 }, false, true],
    ["just within a screen above", { top: 3_000, bottom: view.top - near }, false, true],
    ["just past a screen above, not on the page", { top: 3_000, bottom: view.top - near - 1 }, false, false],
    ["just past a screen above, on the page: stays", { top: 3_000, bottom: view.top - near - 1 }, true, true],
    ["just within two screens below, on the page: stays", { top: view.bottom + far, bottom: 9_000 }, true, true],
    ["past two screens below, on the page: goes", { top: view.bottom + far + 1, bottom: 9_000 }, true, false],
    ["past two screens above, on the page: goes", { top: 0, bottom: view.top - far - 1 }, true, false],
    ["just within a screen below", { top: view.bottom + near, bottom: 8_000 }, false, true],
    ["between one and two screens below, not on the page: stays off", { top: view.bottom + near + 1, bottom: 8_000 }, false, false],
  ])("%s", (_, box, before, after) => {
    expect(mountedFor(box, view, before)).toBe(after);
  });

  it("a list of boxes scrolled from the end to the top keeps only those near the view", () => {
    // 40 boxes of 500 pixels; the view moves up a screen at a time.
    const boxes = Array.from({ length: 40 }, (_, i) => ({ top: i * 500, bottom: i * 500 + 500 }));
    let mounted = boxes.map(() => true);
    for (let top = 19_000; top >= 0; top -= 1_000) {
      const at = { top, bottom: top + 1_000 };
      mounted = boxes.map((box, i) => mountedFor(box, at, mounted[i]));
      const on = boxes.filter((_, i) => mounted[i]);
      // Everything within a screen is there, nothing past two screens.
      for (const box of boxes) if (box.bottom >= top - 1_000 && box.top <= top + 2_000) expect(on).toContain(box);
      for (const box of on) expect(box.bottom >= top - 2_000 && box.top <= top + 3_000).toBe(true);
      expect(on.length).toBeLessThanOrEqual(11);
    }
  });
});

describe("the scroll correction after boxes above the view changed height", () => {
  it.each([
    ["nothing changed", [{ before: 300, after: 300 }], 0, 0],
    ["an estimate turned out taller", [{ before: 300, after: 420 }], 0, 120],
    ["an estimate turned out shorter", [{ before: 300, after: 250 }], 0, -50],
    ["two boxes, one each way", [{ before: 300, after: 420 }, { before: 500, after: 450 }], 0, 70],
    ["the engine anchored the scroll itself", [{ before: 300, after: 420 }], 120, 0],
    ["the engine anchored part of it", [{ before: 300, after: 420 }], 100, 20],
    ["unmounted at the height measured", [{ before: 812.5, after: 812.5 }], 0, 0],
  ])("%s", (_, changes, moved, fix) => {
    expect(scrollCorrection(changes, moved)).toBe(fix);
  });
});

describe("a placeholder's height", () => {
  it.each([
    ["never drawn: the estimate", undefined, "3:100", 12.34, "12.3em"],
    ["drawn with this content: its height", { content: "3:100", height: 812.5 }, "3:100", 12.34, "812.5px"],
    ["drawn, then its content grew: the estimate", { content: "3:100", height: 812.5 }, "3:180", 20, "20.0em"],
    ["an empty estimate still takes a line", undefined, "0:0", 0, "1.0em"],
  ])("%s", (_, measured, content, estimate, height) => {
    expect(placeholderHeight(measured, content, estimate)).toBe(height);
  });
});

describe("blocks drawn before an answer had boxes: where each group is, and which one leaves the page", () => {
  // A parent holding, one after the other, elements 100 pixels high (a box is one of them) and line breaks between.
  // `layout` is the children: "p" a block, "\n" a line break, "box" a box.
  function parent(layout: string[]): HTMLElement {
    const root = document.createElement("div");
    let y = 0;
    for (const kind of layout) {
      if (kind === "\n") {
        root.append(document.createTextNode("\n"));
        continue;
      }
      const element = document.createElement(kind === "box" ? "div" : "p");
      if (kind === "box") element.className = "pelko-markdown-box";
      const rect = new DOMRect(0, y, 500, 100);
      element.getBoundingClientRect = () => rect;
      root.append(element);
      y += 100;
    }
    return root;
  }
  const run = (nodes: number, measure = true) => ({ nodes, box: false, measure });
  const box = { nodes: 1, box: true, measure: false };

  it.each([
    // [what, children, runs, spans]
    ["two groups", ["p", "\n", "p", "\n", "p", "\n"], [run(4), run(2)], [{ top: 0, bottom: 200 }, { top: 200, bottom: 300 }]],
    ["a box between groups", ["p", "\n", "box", "p"], [run(2), box, run(1)], [{ top: 0, bottom: 100 }, null, { top: 200, bottom: 300 }]],
    ["a group not asked for", ["p", "\n", "p"], [run(2, false), run(1)], [null, { top: 100, bottom: 200 }]],
    ["a group of line breaks alone", ["\n", "\n", "p"], [run(2), run(1)], [null, { top: 0, bottom: 100 }]],
    ["more nodes after the groups (the text shown as it stands)", ["p", "\n", "p"], [run(2)], [{ top: 0, bottom: 100 }]],
    ["fewer nodes than counted: nothing", ["p", "\n"], [run(3)], null],
    ["a box where blocks were counted: nothing", ["p", "box", "p"], [run(3)], null],
    ["blocks where a box was counted: nothing", ["p", "p"], [run(1), box], null],
  ])("%s", (_, layout, runs, spans) => {
    expect(runSpans(parent(layout as string[]), runs)).toEqual(spans);
  });

  it.each([
    // [what, spans, the first far one]
    ["all near", [{ top: 4_000, bottom: 5_000 }, { top: 5_000, bottom: 6_000 }], -1],
    ["none measured", [null, null], -1],
    ["one just within two screens above stays", [{ top: 2_000, bottom: view.top - far }], -1],
    ["one just past two screens above goes", [{ top: 2_000, bottom: view.top - far - 1 }], 0],
    ["one past two screens below goes", [null, { top: 4_000, bottom: 5_000 }, { top: view.bottom + far + 1, bottom: 9_000 }], 2],
    ["the first of several far ones", [{ top: 0, bottom: 1_000 }, { top: 1_000, bottom: 2_000 }, { top: 5_000, bottom: 6_000 }], 0],
    ["one spanning the whole view stays", [{ top: 0, bottom: 20_000 }], -1],
  ])("%s", (_, spans, index) => {
    expect(firstFar(spans as (Span | null)[], view)).toBe(index);
  });
});
