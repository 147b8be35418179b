import { describe, expect, it, vi } from "vitest";
import {
  BLOCK_PX,
  BLOCK_ROWS,
  createViewport,
  cutBlocks,
  drawBlocks,
  NEAR_PX,
  nearBlocks,
  nextBlocks,
  openBlocks,
  STEP_MS,
  TREE_SETTLE_MS,
  type Clock,
  type Cut,
  type Placed,
} from "../../src/files/blocks";

const span = (from: number, to: number) => ({ from, to });
const none = span(1, 0);

describe("which blocks are near the view", () => {
  // A list laid out from the top of the scroller: blocks drawn as rows (one block each) and boxes (a run each).
  const laid = (...parts: { blocks: [number, number] | null; rows: number }[]): Placed[] => {
    let top = 0;
    return parts.map(({ blocks, rows }) => {
      const placed = { top, bottom: top + rows * 24, blocks: blocks && span(blocks[0], blocks[1]) };
      top = placed.bottom;
      return placed;
    });
  };
  const block = (i: number, rows = BLOCK_ROWS) => ({ blocks: [i, i] as [number, number], rows });
  const box = (from: number, to: number, rows = (to - from + 1) * BLOCK_ROWS) => ({ blocks: [from, to] as [number, number], rows });
  const view = (top: number, height = 600) => ({ top, bottom: top + height });
  it.each([
    { name: "the first block drawn, the rest a box: the view from the top", list: laid(block(0), box(1, 99)), view: view(0), seen: span(0, 0), near: span(0, 2) },
    { name: "a box's blocks found inside it", list: laid(block(0), box(1, 99)), view: view(50 * BLOCK_PX), seen: span(50, 51), near: span(49, 52) },
    { name: "a view counts the block at its bottom edge", list: laid(box(0, 99)), view: view(BLOCK_PX, BLOCK_PX), seen: span(1, 2), near: span(0, 3) },
    { name: "past the end: the last block near, none seen", list: laid(box(0, 9)), view: view(10 * BLOCK_PX + NEAR_PX / 2), seen: none, near: span(9, 9) },
    { name: "the last block is shorter, and a box's last", list: laid(box(0, 2, 2 * BLOCK_ROWS + 3)), view: view(2 * BLOCK_PX), seen: span(2, 2), near: span(1, 2) },
    { name: "rows of another kind before the folder count for their height only", list: laid({ blocks: null, rows: 100 }, box(0, 9)), view: view(2400 - 300), seen: span(0, 0), near: span(0, 1) },
    { name: "nothing laid out: nothing near", list: laid(), view: view(0), seen: none, near: none },
  ])("$name", ({ list, view: v, seen, near }) => {
    expect(nearBlocks(list, v)).toEqual({ seen, near });
  });
});

describe("which blocks are drawn next", () => {
  const span = (from: number, to: number) => ({ from, to });
  const none = span(1, 0);
  it.each([
    ["the blocks in view come at once", span(0, 0), span(0, 1), span(0, 2), span(0, 1)],
    ["then one more near block at each end a step", span(0, 1), span(0, 1), span(0, 2), span(0, 2)],
    ["both ends step together", span(5, 6), span(5, 6), span(4, 7), span(4, 7)],
    ["blocks no longer near go at once", span(0, 9), span(5, 6), span(4, 7), span(4, 7)],
    ["a jump draws the view only", span(0, 2), span(50, 51), span(49, 52), span(50, 51)],
    ["nothing drawn yet: the view", none, span(3, 4), span(2, 5), span(3, 4)],
    ["nothing near: nothing drawn", span(0, 2), none, none, none],
    ["near but out of view: the near blocks", none, none, span(9, 9), span(9, 9)],
    ["where it should be, it stays", span(4, 7), span(5, 6), span(4, 7), span(4, 7)],
  ])("%s", (_case, was, seen, near, next) => {
    expect(nextBlocks(was, seen, near)).toEqual(next);
  });
});

describe("cutting a folder's entries into blocks", () => {
  type E = { path: string; dir: boolean };
  const entries = (n: number, from = 0): E[] => Array.from({ length: n }, (_, i) => ({ path: `e${from + i}`, dir: (from + i) % 10 === 0 }));
  const folder = (e: E) => (e.dir ? e.path : null);

  it.each([
    { name: "none: no cut", length: 0, sizes: [] as number[] },
    { name: "one short block", length: 3, sizes: [3] },
    { name: "full blocks and a short last", length: 2 * BLOCK_ROWS + 1, sizes: [BLOCK_ROWS, BLOCK_ROWS, 1] },
    { name: "full blocks only", length: 2 * BLOCK_ROWS, sizes: [BLOCK_ROWS, BLOCK_ROWS] },
  ])("$name", ({ length, sizes }) => {
    const cut = cutBlocks(null, entries(length), folder);
    expect(cut?.blocks.map((b) => b.length) ?? []).toEqual(sizes);
    if (cut) expect([...cut.folders.values()]).toEqual(entries(length).flatMap((e, i) => (e.dir ? [i] : [])));
  });

  it("a list that grew in place keeps its full blocks and looks only at the new entries", () => {
    const list = entries(BLOCK_ROWS + 5);
    const first = cutBlocks(null, list, folder)!;
    list.push(...entries(2 * BLOCK_ROWS, BLOCK_ROWS + 5));
    const looked = vi.fn(folder);
    const grown = cutBlocks(first, list, looked)!;
    expect(grown.blocks[0]).toBe(first.blocks[0]);
    expect(grown.blocks.map((b) => b.length)).toEqual([BLOCK_ROWS, BLOCK_ROWS, BLOCK_ROWS, 5]);
    expect(looked).toHaveBeenCalledTimes(2 * BLOCK_ROWS);
    expect(grown.folders.get(`e${BLOCK_ROWS + 5}`)).toBe(BLOCK_ROWS + 5);
  });

  it.each([
    { name: "another list of the same length", next: (l: E[]) => entries(l.length, 1000) },
    { name: "a shorter list", next: (l: E[]) => l.slice(0, 3) },
    { name: "the same list changed at its start", next: (l: E[]) => [{ path: "new", dir: false }, ...l.slice(1)] },
  ])("$name is cut anew", ({ next }) => {
    const list = entries(2 * BLOCK_ROWS);
    const first = cutBlocks(null, list, folder)!;
    const again: Cut<E> = cutBlocks(first, next(list), folder)!;
    expect(again.blocks[0]).not.toBe(first.blocks[0]);
    expect(again.folders).not.toBe(first.folders);
  });
});

describe("which blocks an open folder keeps", () => {
  const folders = new Map([
    ["a", 0],
    ["b", BLOCK_ROWS - 1],
    ["c", BLOCK_ROWS],
    ["d", 7 * BLOCK_ROWS + 3],
  ]);
  it.each([
    { open: [], held: [] },
    { open: ["a", "b"], held: [0] },
    { open: ["c", "d"], held: [1, 7] },
    { open: ["gone"], held: [] },
  ])("$open", ({ open, held }) => {
    expect([...openBlocks(open, folders)].sort((x, y) => x - y)).toEqual(held);
  });
});

describe("what a large folder draws", () => {
  const sizes = [25, 25, 25, 25, 25, 7];
  it.each([
    { name: "every block where nothing is laid out", near: null, held: [], want: ["0", "1", "2", "3", "4", "5"] },
    { name: "the near blocks, the rest one box", near: span(0, 1), held: [], want: ["0", "1", "box 2-5 82"] },
    { name: "boxes before and after", near: span(2, 3), held: [], want: ["box 0-1 50", "2", "3", "box 4-5 32"] },
    { name: "a block with an open folder splits a box", near: span(0, 0), held: [3], want: ["0", "box 1-2 50", "3", "box 4-5 32"] },
    { name: "nothing near: one box", near: none, held: [], want: ["box 0-5 132"] },
  ])("$name", ({ near, held, want }) => {
    const drawn = drawBlocks(sizes, near, new Set(held)).map((d) => (d.kind === "block" ? String(d.index) : `box ${d.from}-${d.to} ${d.rows}`));
    expect(drawn).toEqual(want);
  });
});

describe("the viewport's timing", () => {
  // A clock the test moves: timers and frames run when it says.
  function testClock() {
    let now = 0;
    let timers: { at: number; fn: () => void }[] = [];
    let frames: (() => void)[] = [];
    const clock: Clock = {
      now: () => now,
      after(ms, fn) {
        const t = { at: now + ms, fn };
        timers.push(t);
        return () => void (timers = timers.filter((x) => x !== t));
      },
      beforeFrame(fn) {
        frames.push(fn);
        return () => void (frames = frames.filter((x) => x !== fn));
      },
    };
    return {
      clock,
      frame() {
        const run = frames;
        frames = [];
        run.forEach((fn) => fn());
      },
      advance(ms: number) {
        now += ms;
        const due = timers.filter((t) => t.at <= now);
        timers = timers.filter((t) => t.at > now);
        due.forEach((t) => t.fn());
      },
      waiting: () => ({ timers: timers.length, frames: frames.length }),
    };
  }
  const noObserver = { watch() {}, unwatch() {} };

  it("tells its followers once a frame however often it moved, and again a step later while they are not there", () => {
    const t = testClock();
    const { viewport, signals } = createViewport({} as HTMLElement, t.clock, noObserver);
    let steps = 2;
    const moved = vi.fn(() => steps-- > 0);
    viewport.follow(moved);
    signals.moved();
    signals.moved();
    t.frame();
    expect(moved).toHaveBeenCalledTimes(1);
    t.advance(STEP_MS - 1);
    t.frame();
    expect(moved).toHaveBeenCalledTimes(1);
    t.advance(1);
    t.frame();
    expect(moved).toHaveBeenCalledTimes(2);
    t.advance(STEP_MS);
    t.frame();
    expect(moved).toHaveBeenCalledTimes(3);
    // There: no more steps.
    t.advance(10 * STEP_MS);
    t.frame();
    expect(moved).toHaveBeenCalledTimes(3);
  });

  it("looks at most every TREE_SETTLE_MS while the tree's height keeps changing", () => {
    const t = testClock();
    const { viewport, signals } = createViewport({} as HTMLElement, t.clock, noObserver);
    const moved = vi.fn(() => false);
    viewport.follow(moved);
    t.frame();
    moved.mockClear();
    signals.treeChanged();
    t.advance(0);
    t.frame();
    expect(moved).toHaveBeenCalledTimes(1);
    for (let ms = 0; ms < TREE_SETTLE_MS - 10; ms += 10) {
      signals.treeChanged();
      t.advance(10);
      t.frame();
    }
    expect(moved).toHaveBeenCalledTimes(1);
    t.advance(10);
    t.frame();
    expect(moved).toHaveBeenCalledTimes(2);
  });

  it("stops every timer and frame when stopped, and a follower let go is not told", () => {
    const t = testClock();
    const { viewport, signals } = createViewport({} as HTMLElement, t.clock, noObserver);
    const moved = vi.fn(() => true);
    const leave = viewport.follow(moved);
    signals.treeChanged();
    signals.stop();
    expect(t.waiting()).toEqual({ timers: 0, frames: 0 });
    leave();
    signals.moved();
    t.frame();
    t.advance(TREE_SETTLE_MS);
    expect(moved).not.toHaveBeenCalled();
  });
});
