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
let reports: ((entries: IntersectionObserverEntry[]) => void)[] = [];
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
  const entries = [...watched].map((target) => ({ target }) as unknown as IntersectionObserverEntry);
  await act(async () => {
    for (const callback of reports) callback(entries);
  });
}
// The box holding paragraph `n` ("Đoạn n"), or -1.
const boxOf = (n: number) => boxes().findIndex((box) => box.textContent?.includes(`Đoạn ${n}:`));
const mounted = () => boxes().map((box) => box.childElementCount > 0);
const paragraphs = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => `Đoạn ${from + i}: sửa \`src/m${from + i}.ts\``).join("\n\n");

beforeEach(() => {
  boxSelector = ".pelko-markdown-box";
  reports = [];
  watched = new Set();
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(callback: (entries: IntersectionObserverEntry[]) => void) {
        reports.push(callback);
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

describe("a long answer keeps only the boxes near the view on the page", () => {
  // BOXED_AFTER / 2 paragraphs are never boxed; the 1,000 after them make 8 boxes (256 top-level nodes each).
  const FIRST = BOXED_AFTER / 2;
  const text = paragraphs(0, FIRST + 1_000);

  it("mounts the boxes near the view, fills in those the reader scrolls up to, and keeps what is read in place", async () => {
    const view = show(text);
    await drawnWhole();
    // Not reported yet: every box is there.
    expect(mounted()).toEqual(Array(8).fill(true));
    expect(boxes().length).toBe(8);

    // At the end: the boxes within two screens stay (they were there), the rest become placeholders of their height.
    scroller.scrollTop = BOXES_FROM + 8 * DRAWN - VIEW;
    await report();
    expect(mounted()).toEqual([false, false, false, true, true, true, true, true]);
    expect(boxes()[0].style.height).toBe(`${DRAWN}px`);
    expect(boxes()[0].textContent).toBe("");

    // Far up (in the first blocks): no box is near.
    scroller.scrollTop = 0;
    await report();
    expect(mounted()).toEqual(Array(8).fill(false));
    // Every paragraph before the boxes is still there.
    expect(scroller.textContent).toContain(`Đoạn ${FIRST - 1}:`);

    // Down to the third box: it and those within a screen of it are filled in, with their own text.
    scroller.scrollTop = BOXES_FROM + 2 * DRAWN;
    await report();
    expect(mounted()).toEqual([true, true, true, true, true, false, false, false]);
    expect(boxOf(FIRST + 300)).toBe(2);

    view.unmount();
  }, 120_000);

  it("a box above the view whose estimate differs from its drawn height moves the scroller by the difference", async () => {
    const view = show(text);
    await drawnWhole();
    scroller.scrollTop = 0;
    await report();
    expect(mounted()).toEqual(Array(8).fill(false));
    // Boxes 3 and 4 as placeholders of an estimate (as if never drawn), 10 and 20 em; the view from box 5 on.
    boxes()[3].style.height = "10em";
    boxes()[4].style.height = "20em";
    const top = BOXES_FROM + 3 * DRAWN + 160 + 320;
    scroller.scrollTop = top;
    const fifth = boxes()[5];
    expect(rectOf(fifth).top).toBe(0);
    // Boxes 2 to 4 come within a screen above the view and are drawn: the two estimates grow by 920 pixels.
    await report();
    expect(mounted()).toEqual([false, false, true, true, true, true, true, true]);
    // What is read did not move.
    expect(scroller.scrollTop).toBe(top + 920);
    expect(rectOf(fifth).top).toBe(0);
    view.unmount();
  }, 120_000);

  it("while an answer streams, its newest text is on the page as it arrives, whatever was reported before", async () => {
    const view = show(paragraphs(0, FIRST + 1_000), true);
    await drawnWhole();
    scroller.scrollTop = BOXES_FROM + boxes().length * DRAWN - VIEW;
    await report();
    const before = boxes().length;
    expect(mounted()[0]).toBe(false);
    // The answer grows by boxes of its own: the newest is on the page before any report.
    view.rerender(
      <div style={{ overflowY: "auto", height: `${VIEW}px` }}>
        <Markdown text={paragraphs(0, FIRST + 1_300)} streaming />
      </div>,
    );
    await waitFor(() => expect(scroller.textContent).toContain(`Đoạn ${FIRST + 1_299}:`), { timeout: 60_000 });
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
      // Every part is there until a report says otherwise.
      expect(partsText()).toBe(text);

      // At the end: only the last boxes stay.
      scroller.scrollTop = BOXES_FROM + count * DRAWN - VIEW;
      await report();
      expect(mounted().slice(0, count - 5)).toEqual(Array(count - 5).fill(false));
      expect(mounted().slice(count - 5)).toEqual(Array(5).fill(true));
      expect(text.endsWith(partsText())).toBe(true);

      // Back at the start: the first boxes are filled in with the text's beginning.
      scroller.scrollTop = BOXES_FROM;
      await report();
      expect(mounted().slice(0, 3)).toEqual([true, true, true]);
      expect(text.startsWith(partsText().slice(0, 1_000))).toBe(true);
      expect(mounted().slice(count - 5)).toEqual(Array(5).fill(false));
      view.unmount();
    } finally {
      vi.doUnmock("../../src/kit/markdownParser");
      vi.resetModules();
    }
  }, 120_000);
});
