import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BOXED_AFTER, Markdown } from "../../../src/kit/markdown/Markdown";

// A long answer in a scroller of 1,000 pixels, laid out by a small model (the simulated page lays nothing out): the
// answer's top-level elements stand one after the other from y = 0, a block (a paragraph) `BLOCK` pixels high, a box
// on the page as high as the blocks it holds, a placeholder as high as its style says (16 pixels an em). The
// observers are fakes: a report hands every watched box to the page's callback, as the engine does when boxes cross
// the near or the far line.
const VIEW = 1_000;
const BLOCK = 22;

let scroller: HTMLDivElement;
// Each observer's callback and how many screens around the view it watches (its root margin, in hundreds of %).
let reports: { callback: (entries: IntersectionObserverEntry[]) => void; screens: number }[] = [];
let watched = new Set<Element>();
// The boxes the model lays out: an answer's blocks, or the parts of a text shown as it stands.
let boxSelector = ".pelko-markdown-box";

function boxes(): HTMLElement[] {
  return [...scroller.querySelectorAll<HTMLElement>(boxSelector)];
}
// What stands one after the other: the answer's top-level elements (blocks and boxes), or the boxes of parts.
function laidOut(): HTMLElement[] {
  if (boxSelector !== ".pelko-markdown-box") return boxes();
  return [...(scroller.querySelector(".pelko-markdown")?.children ?? [])] as HTMLElement[];
}
function heightOf(element: HTMLElement): number {
  if (!element.matches(boxSelector)) return BLOCK;
  if (element.childElementCount > 0) return element.childElementCount * BLOCK;
  const height = element.style.height;
  return height.endsWith("em") ? parseFloat(height) * 16 : parseFloat(height);
}
function rectOf(element: HTMLElement): DOMRect {
  if (element === scroller) return new DOMRect(0, 0, 500, VIEW);
  const all = laidOut();
  const index = all.indexOf(element);
  if (index < 0) return new DOMRect(0, 0, 0, 0);
  let y = 0;
  for (let i = 0; i < index; i++) y += heightOf(all[i]);
  return new DOMRect(0, y - scroller.scrollTop, 500, heightOf(element));
}
async function report() {
  await act(async () => {
    for (const { callback, screens } of reports) {
      const rootBounds = new DOMRect(0, -screens * VIEW, 500, VIEW * (1 + 2 * screens));
      callback([...watched].map((target) => ({ target, boundingClientRect: rectOf(target as HTMLElement), rootBounds }) as unknown as IntersectionObserverEntry));
    }
  });
}
const mounted = () => boxes().map((box) => box.childElementCount > 0);
const paragraphs = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => `Đoạn ${from + i}: sửa \`src/m${from + i}.ts\``).join("\n\n");
// The scroll position that puts the view at the end of the boxes, and one that puts box `index` at the view's top.
const endTop = () => rectOf(boxes().at(-1)!).bottom + scroller.scrollTop - VIEW;
const boxTop = (index: number) => rectOf(boxes()[index]).top + scroller.scrollTop;
// The observers report, and the boxes they found near are mounted one a task: until nothing changes any more (the
// engine reports again whenever a box crosses a line, as heights change).
async function settle() {
  let before = "";
  for (;;) {
    await report();
    for (let i = 0; i < 3; i++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const now = JSON.stringify(mounted());
    if (now === before) return;
    before = now;
  }
}

beforeEach(() => {
  boxSelector = ".pelko-markdown-box";
  reports = [];
  watched = new Set();
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(callback: (entries: IntersectionObserverEntry[]) => void, options: IntersectionObserverInit) {
        reports.push({ callback, screens: parseFloat(String(options.rootMargin)) / 100 });
      }
      observe(element: Element) {
        watched.add(element);
      }
      unobserve(element: Element) {
        watched.delete(element);
      }
      disconnect() {}
    },
  );
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    return rectOf(this);
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function show(text: string, streaming = false, Drawn: typeof Markdown = Markdown) {
  const view = render(
    <div style={{ overflowY: "auto", height: `${VIEW}px` }}>
      <Drawn text={text} streaming={streaming} />
    </div>,
  );
  scroller = view.container.firstElementChild as HTMLDivElement;
  return view;
}
const drawnWhole = () =>
  waitFor(() => expect(scroller.querySelector(".pelko-markdown")!.getAttribute("data-drawn")).toBe("all"), { timeout: 300_000 });
// Whether box `index` is within `screens` of the view (the model's layout).
function near(index: number, screens: number): boolean {
  const rect = rectOf(boxes()[index]);
  return rect.bottom >= -screens * VIEW && rect.top <= VIEW + screens * VIEW;
}

describe("a long answer keeps only the boxes near the view on the page", () => {
  // Past BOXED_AFTER top-level nodes (BOXED_AFTER / 2 paragraphs and the line breaks between them) every node is in
  // a box, the first ones too.
  const FIRST = BOXED_AFTER / 2;
  const LAST = FIRST + 1_000;
  const text = paragraphs(0, LAST);

  it("draws only the boxes near the view, fills in those the reader scrolls to, and lets the far ones go", async () => {
    const view = show(text);
    await drawnWhole();
    // Drawn whole without drawing a box, its first blocks included: each is a placeholder until found near the view.
    const count = boxes().length;
    expect(count).toBeGreaterThan(40);
    expect(mounted()).toEqual(Array(count).fill(false));
    expect(scroller.textContent).not.toContain("Đoạn 0:");

    // At the end: the boxes within a screen are drawn, with their own text; none far above.
    scroller.scrollTop = endTop();
    await settle();
    scroller.scrollTop = endTop();
    await settle();
    expect(scroller.textContent).toContain(`Đoạn ${LAST - 1}:`);
    const atEnd = mounted();
    atEnd.forEach((on, index) => {
      if (near(index, 1)) expect(on, `box ${index}`).toBe(true);
      if (!near(index, 2)) expect(on, `box ${index}`).toBe(false);
    });
    expect(atEnd.filter(Boolean).length).toBeLessThan(count / 3);
    const last = boxes()[count - 1];
    expect(last.textContent).toContain(`Đoạn ${LAST - 1}:`);
    const lastHeight = heightOf(last);

    // Up to the top: the first box is filled in with the answer's first paragraphs, and the end lets go.
    scroller.scrollTop = 0;
    await settle();
    expect(boxes()[0].textContent).toContain("Đoạn 0:");
    expect(scroller.textContent).not.toContain(`Đoạn ${LAST - 1}:`);
    expect(mounted()[count - 1]).toBe(false);
    // A placeholder once drawn keeps the height it had.
    expect(boxes()[count - 1].style.height).toBe(`${lastHeight}px`);
    view.unmount();
  }, 600_000);

  it("keeps what is read in place while the boxes above it are filled in", async () => {
    const view = show(text);
    await drawnWhole();
    // The view at box 12's top, every box a placeholder of its estimate: the ones above it within a screen are
    // drawn, taller or shorter than their estimates.
    const reading = boxes()[12];
    scroller.scrollTop = boxTop(12);
    expect(rectOf(reading).top).toBe(0);
    const estimate = heightOf(boxes()[11]);
    expect(estimate).not.toBe(32 * BLOCK);
    await settle();
    expect(mounted()[11]).toBe(true);
    expect(Math.abs(rectOf(reading).top)).toBeLessThan(0.5);
    view.unmount();
  }, 600_000);

  it("while an answer streams, its newest text is on the page as it arrives, whatever was reported before", async () => {
    const view = show(paragraphs(0, LAST), true);
    await drawnWhole();
    // Streamed: each box was drawn as it grew.
    expect(mounted().every(Boolean)).toBe(true);
    scroller.scrollTop = endTop();
    await settle();
    const before = boxes().length;
    expect(mounted()[0]).toBe(false);
    // The answer grows by boxes of its own: the newest is on the page before any report.
    view.rerender(
      <div style={{ overflowY: "auto", height: `${VIEW}px` }}>
        <Markdown text={paragraphs(0, LAST + 300)} streaming />
      </div>,
    );
    await waitFor(() => expect(scroller.textContent).toContain(`Đoạn ${LAST + 299}:`), { timeout: 300_000 });
    expect(boxes().length).toBeGreaterThan(before);
    expect(mounted().at(-1)).toBe(true);
    expect(mounted()[0]).toBe(false);
    view.unmount();
  }, 600_000);

  it("streamed past the bound, keeps the blocks drawn before as they are while near the view and lets them go when far", async () => {
    const view = show(paragraphs(0, FIRST), true);
    await drawnWhole();
    const root = scroller.querySelector(".pelko-markdown")!;
    expect(boxes()).toEqual([]);
    // The reader is at the top, reading the first paragraphs, when the answer grows past the bound.
    scroller.scrollTop = 0;
    const first = root.firstElementChild!;
    const nearTop = root.children[60];
    expect(nearTop.textContent).toContain("Đoạn 60:");
    const top = rectOf(nearTop as HTMLElement).top;
    view.rerender(
      <div style={{ overflowY: "auto", height: `${VIEW}px` }}>
        <Markdown text={paragraphs(0, FIRST + 300)} streaming />
      </div>,
    );
    await waitFor(() => expect(scroller.textContent).toContain(`Đoạn ${FIRST + 299}:`), { timeout: 300_000 });
    await settle();
    // What is read is the same elements, not drawn again, in the same place; the groups far below it are placeholders
    // of the height they had, so nothing moved.
    expect(first.isConnected && root.firstElementChild === first).toBe(true);
    expect(nearTop.isConnected).toBe(true);
    expect(rectOf(nearTop as HTMLElement).top).toBe(top);
    expect(scroller.textContent).not.toContain(`Đoạn ${FIRST / 2}:`);
    const placeholders = boxes().filter((box) => box.childElementCount === 0);
    expect(placeholders.length).toBeGreaterThan(20);
    expect(placeholders[0].style.height).toBe(`${32 * BLOCK}px`);

    // Following the answer to its end: the first groups too leave the page, at their height.
    scroller.scrollTop = endTop();
    await settle();
    expect(first.isConnected).toBe(false);
    expect(root.querySelectorAll(":scope > p")).toHaveLength(0);
    expect(boxes()[0].style.height).toBe(`${32 * BLOCK}px`);
    expect(scroller.textContent).toContain(`Đoạn ${FIRST + 299}:`);

    // Back up: the first group is drawn again in its box, with its own text, where it was.
    scroller.scrollTop = boxTop(1);
    const reading = boxes()[1];
    await settle();
    expect(boxes()[0].textContent).toContain("Đoạn 0:");
    expect(Math.abs(rectOf(reading).top)).toBeLessThan(0.5);
    view.unmount();
  }, 600_000);
});

describe("a text shown as it stands (the preview, the plain-text fallback) in boxes of parts", () => {
  it("keeps its far boxes off the page and fills them in when the reader comes back", async () => {
    // A parser that gives up at once: the whole text is shown as it stands.
    vi.resetModules();
    vi.doMock("../../../src/kit/markdown/parser", async (importOriginal) => {
      const actual = await importOriginal<typeof import("../../../src/kit/markdown/parser")>();
      const parser = {
        client: (listener: (text: string, blocks: null) => void) => ({ parse: (text: string) => listener(text, null), close: () => {} }),
      };
      return { ...actual, markdownParser: () => parser };
    });
    try {
      const { Markdown: Failing } = await import("../../../src/kit/markdown/Markdown");
      boxSelector = ".pelko-markdown-parts";
      const text = Array.from({ length: 5_000 }, (_, i) => `dòng ${i} **đậm** ` + "chữ ".repeat(10)).join("\n");
      const view = show(text, false, Failing);
      await drawnWhole();
      const partsText = () => [...scroller.querySelectorAll(".pelko-markdown-part")].map((part) => part.textContent).join("");
      const count = boxes().length;
      expect(count).toBeGreaterThan(6);
      // Only the first box is drawn at once (a short text has no other).
      expect(mounted()).toEqual([true, ...Array(count - 1).fill(false)]);

      // At the end: the last boxes are drawn, with the text's end.
      scroller.scrollTop = endTop();
      await settle();
      scroller.scrollTop = endTop();
      await settle();
      expect(mounted()[count - 1]).toBe(true);
      expect(mounted()[0]).toBe(false);
      expect(partsText().length).toBeGreaterThan(0);
      expect(text.endsWith(partsText())).toBe(true);

      // Back at the start: the first boxes are drawn with the text's beginning; the end lets go.
      scroller.scrollTop = boxTop(0);
      await settle();
      expect(mounted()[0]).toBe(true);
      expect(mounted()[count - 1]).toBe(false);
      expect(text.startsWith(partsText())).toBe(true);
      view.unmount();
    } finally {
      vi.doUnmock("../../../src/kit/markdown/parser");
      vi.resetModules();
    }
  }, 600_000);
});
