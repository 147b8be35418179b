import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BOXED_AFTER, Markdown } from "../../src/kit/Markdown";

// A long answer in a scroller of 1,000 pixels, laid out by a small model (the simulated page lays nothing out): the
// answer's boxes stand one after the other from y = 20,000 (its first blocks, never boxed, above them), a box on the
// page 700 pixels high, a placeholder as high as its style says (16 pixels an em). The observers are fakes: a report
// hands every watched box to the page's callback, as the engine does when boxes cross the near or the far line.
const VIEW = 1_000;
const BOXES_FROM = 20_000;
const DRAWN = 700;

let scroller: HTMLDivElement;
// Each observer's callback and how many screens around the view it watches (its root margin, in hundreds of %).
let reports: { callback: (entries: IntersectionObserverEntry[]) => void; screens: number }[] = [];
let watched = new Set<Element>();
// The boxes the model lays out: an answer's blocks, or the parts of a text shown as it stands.
let boxSelector = ".pelko-markdown-box";

function boxes(): HTMLElement[] {
  return [...scroller.querySelectorAll<HTMLElement>(boxSelector)];
}
function heightOf(box: HTMLElement): number {
  if (box.childElementCount > 0) return DRAWN;
  const height = box.style.height;
  return height.endsWith("em") ? parseFloat(height) * 16 : parseFloat(height);
}
function rectOf(element: HTMLElement): DOMRect {
  if (element === scroller) return new DOMRect(0, 0, 500, VIEW);
  const all = boxes();
  const index = all.indexOf(element);
  if (index < 0) return new DOMRect(0, 0, 0, 0);
  let y = BOXES_FROM;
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
  waitFor(() => expect(scroller.querySelector(".pelko-markdown")!.getAttribute("data-drawn")).toBe("all"), { timeout: 120_000 });
// Whether box `index` is within `screens` of the view (the model's layout).
function near(index: number, screens: number): boolean {
  const rect = rectOf(boxes()[index]);
  return rect.bottom >= -screens * VIEW && rect.top <= VIEW + screens * VIEW;
}

describe("a long answer keeps only the boxes near the view on the page", () => {
  // BOXED_AFTER / 2 paragraphs are never boxed; the 1,000 after them are in boxes.
  const FIRST = BOXED_AFTER / 2;
  const LAST = FIRST + 1_000;
  const text = paragraphs(0, LAST);

  it("draws only the boxes near the view, fills in those the reader scrolls to, and lets the far ones go", async () => {
    const view = show(text);
    await drawnWhole();
    // Drawn whole without drawing a box: each is a placeholder until found near the view.
    const count = boxes().length;
    expect(count).toBeGreaterThan(20);
    expect(mounted()).toEqual(Array(count).fill(false));
    expect(scroller.textContent).toContain(`Đoạn ${FIRST - 1}:`);
    expect(scroller.textContent).not.toContain(`Đoạn ${FIRST}:`);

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
    expect(boxes()[count - 1].textContent).toContain(`Đoạn ${LAST - 1}:`);

    // Up to the first box: it is filled in with the first boxed paragraphs, and the end lets go.
    scroller.scrollTop = boxTop(0);
    await settle();
    expect(boxes()[0].textContent).toContain(`Đoạn ${FIRST}:`);
    expect(mounted()[count - 1]).toBe(false);
    // A placeholder once drawn keeps the height it had.
    expect(boxes()[count - 1].style.height).toBe(`${DRAWN}px`);
    view.unmount();
  }, 120_000);

  it("keeps what is read in place while the boxes above it are filled in", async () => {
    const view = show(text);
    await drawnWhole();
    // The view at box 12's top, every box a placeholder of its estimate: the ones above it within a screen are
    // drawn, taller or shorter than their estimates.
    const reading = boxes()[12];
    scroller.scrollTop = boxTop(12);
    expect(rectOf(reading).top).toBe(0);
    const estimate = heightOf(boxes()[11]);
    expect(estimate).not.toBe(DRAWN);
    await settle();
    expect(mounted()[11]).toBe(true);
    expect(Math.abs(rectOf(reading).top)).toBeLessThan(0.5);
    view.unmount();
  }, 120_000);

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
    await waitFor(() => expect(scroller.textContent).toContain(`Đoạn ${LAST + 299}:`), { timeout: 60_000 });
    expect(boxes().length).toBeGreaterThan(before);
    expect(mounted().at(-1)).toBe(true);
    expect(mounted()[0]).toBe(false);
    view.unmount();
  }, 120_000);
});

describe("a text shown as it stands (the preview, the plain-text fallback) in boxes of parts", () => {
  it("keeps its far boxes off the page and fills them in when the reader comes back", async () => {
    // A parser that gives up at once: the whole text is shown as it stands.
    vi.resetModules();
    vi.doMock("../../src/kit/markdownParser", async (importOriginal) => {
      const actual = await importOriginal<typeof import("../../src/kit/markdownParser")>();
      const parser = {
        client: (listener: (text: string, blocks: null) => void) => ({ parse: (text: string) => listener(text, null), close: () => {} }),
      };
      return { ...actual, markdownParser: () => parser };
    });
    try {
      const { Markdown: Failing } = await import("../../src/kit/Markdown");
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
      vi.doUnmock("../../src/kit/markdownParser");
      vi.resetModules();
    }
  }, 120_000);
});
