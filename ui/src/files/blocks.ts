// Where the file explorer decides what to draw of a large folder. A large folder is drawn in blocks of rows, and only
// the blocks near the visible part of the tree exist as rows (with those holding an open folder): each run of the
// others is one empty box of their height. So a folder of hundreds of thousands of entries, listed whole, costs the
// page a few dozen rows and a few boxes whatever its size, and scrolls through all of them.
//
// Everything here but `createViewport` is pure; `createViewport` is the one part that watches the page (a scroller's
// scrolling and sizes) and it takes its clock from its caller.

export const ROW_PX = 24;
export const BLOCK_ROWS = 25;
export const BLOCK_PX = BLOCK_ROWS * ROW_PX;
// How far beyond the visible part of the tree blocks are drawn.
export const NEAR_PX = 600;
// How often at most the large folders look again at where they are while the tree's height keeps changing.
export const TREE_SETTLE_MS = 200;
// The time between two steps of drawing the blocks near the view.
export const STEP_MS = 50;

// A run of a large folder's blocks: `from` to `to`, none when `to < from`.
export interface Span {
  from: number;
  to: number;
}
export const NONE: Span = { from: 1, to: 0 };
// A folder is first drawn with its first block, so it never opens blank.
export const FIRST: Span = { from: 0, to: 0 };
export const isNone = (s: Span) => s.to < s.from;
export const sameSpan = (a: Span, b: Span) => (isNone(a) && isNone(b)) || (a.from === b.from && a.to === b.to);

// One child of a large folder's list where the page laid it out: its top and bottom (in the scroller's coordinates,
// as the view's) and the blocks it holds (`from` to `to`; a drawn block holds one, a box a run). A child that is no
// block (none such is drawn now) has no blocks.
export interface Placed {
  top: number;
  bottom: number;
  blocks: Span | null;
}

// The blocks of a large folder in the visible part of the scroller (`seen`) and within NEAR_PX of it (`near`),
// found from where the list's children are: a box's blocks are BLOCK_PX high each (only the folder's last block can
// be shorter, and it is a box's last).
export function nearBlocks(children: Iterable<Placed>, view: { top: number; bottom: number }): { seen: Span; near: Span } {
  const placed = [...children];
  const within = (top: number, bottom: number): Span => {
    let from = Number.POSITIVE_INFINITY;
    let to = -1;
    for (const child of placed) {
      if (child.blocks === null || child.bottom <= top || child.top >= bottom) continue;
      const { from: first, to: last } = child.blocks;
      from = Math.min(from, last, first + Math.max(0, Math.floor((top - child.top) / BLOCK_PX)));
      to = Math.max(to, Math.min(last, first + Math.floor((bottom - child.top) / BLOCK_PX)));
    }
    return to < 0 ? NONE : { from, to };
  };
  return { seen: within(view.top, view.bottom), near: within(view.top - NEAR_PX, view.bottom + NEAR_PX) };
}

// The blocks to draw next, from those drawn (`was`): every block seen at once, the others near the view one more at
// each end a step, so that no frame builds and lays out more rows than it must; blocks no longer near go at once.
export function nextBlocks(was: Span, seen: Span, near: Span): Span {
  if (isNone(near)) return NONE;
  if (isNone(seen)) return near;
  if (isNone(was) || was.to < seen.from || was.from > seen.to) return seen;
  const from = was.from > seen.from ? seen.from : Math.max(near.from, was.from - 1);
  const to = was.to < seen.to ? seen.to : Math.min(near.to, was.to + 1);
  return { from, to };
}

// The folder's entries in blocks of BLOCK_ROWS, and where each of its folders is.
export interface Blocks<T> {
  blocks: T[][];
  // Each folder's place in the list, by key: which block an open folder keeps drawn.
  folders: Map<string, number>;
}
// What `cutBlocks` keeps of its last cut to cut a list that grew in place.
export interface Cut<T> extends Blocks<T> {
  first: T;
  at: T;
  length: number;
}

// Cuts `entries` into blocks. While a large folder arrives part by part its list only grows in place: given the cut
// of the list before it grew (`before`), the blocks already full are kept as they are (the same arrays, so their
// rows are not drawn again), and only the new entries are looked at. Any other list is cut anew.
export function cutBlocks<T>(
  before: Cut<T> | null,
  entries: readonly T[],
  folder: (entry: T) => string | null,
): Cut<T> | null {
  if (entries.length === 0) return null;
  const grown =
    before !== null &&
    entries.length >= before.length &&
    entries[0] === before.first &&
    entries[before.length - 1] === before.at;
  const kept = grown ? before.blocks.filter((b) => b.length === BLOCK_ROWS) : [];
  const blocks = kept.slice();
  for (let i = kept.length * BLOCK_ROWS; i < entries.length; i += BLOCK_ROWS) blocks.push(entries.slice(i, i + BLOCK_ROWS));
  const folders = grown ? before.folders : new Map<string, number>();
  for (let i = grown ? before.length : 0; i < entries.length; i++) {
    const key = folder(entries[i]);
    if (key !== null) folders.set(key, i);
  }
  return { first: entries[0], at: entries[entries.length - 1], length: entries.length, blocks, folders };
}

// The blocks holding one of the open folders.
export function openBlocks(open: Iterable<string>, folders: Map<string, number>): Set<number> {
  const held = new Set<number>();
  for (const key of open) {
    const at = folders.get(key);
    if (at !== undefined) held.add(Math.floor(at / BLOCK_ROWS));
  }
  return held;
}

// A large folder's children in order: a block drawn as rows, or a box standing for the blocks `from` to `to`
// (`rows` high).
export type Drawn = { kind: "block"; index: number } | { kind: "box"; from: number; to: number; rows: number };

// The blocks near the view (every one where `near` is null) and those holding an open folder as rows, each run of
// the others as one box of their height. `sizes` is each block's count of entries.
export function drawBlocks(sizes: readonly number[], near: Span | null, held: ReadonlySet<number>): Drawn[] {
  const drawn: Drawn[] = [];
  let boxFrom = -1;
  let boxRows = 0;
  const closeBox = (to: number) => {
    if (boxFrom < 0) return;
    drawn.push({ kind: "box", from: boxFrom, to, rows: boxRows });
    boxFrom = -1;
    boxRows = 0;
  };
  sizes.forEach((size, i) => {
    if (near === null || (i >= near.from && i <= near.to) || held.has(i)) {
      closeBox(i - 1);
      drawn.push({ kind: "block", index: i });
    } else {
      if (boxFrom < 0) boxFrom = i;
      boxRows += size;
    }
  });
  closeBox(sizes.length - 1);
  return drawn;
}

// The clock the viewport runs on: the page's own, or a test's.
export interface Clock {
  now(): number;
  // Runs `fn` once after `ms`; the result cancels it.
  after(ms: number, fn: () => void): () => void;
  // Runs `fn` before the next frame is drawn; the result cancels it.
  beforeFrame(fn: () => void): () => void;
}

// Where the visible part of the explorer's scroller is, for the large folders: each follows it and is told, before
// the next frame, whenever it may have moved (a scroll, a change of the scroller's size or of the tree's height), and
// again STEP_MS later as long as it says it is not yet where it wants to be.
export interface Viewport {
  scroller: HTMLElement;
  follow(moved: () => boolean): () => void;
  // Tells the followers whenever this element's size changes: the whole tree's list.
  watch(element: Element): () => void;
}

// What a viewport is told by the page; `createViewport` returns these for its caller to connect.
export interface ViewportSignals {
  // The scroller scrolled or changed its size.
  moved(): void;
  // The tree's height changed.
  treeChanged(): void;
  // Stops every timer.
  stop(): void;
}

export function createViewport(
  scroller: HTMLElement,
  clock: Clock,
  observe: { watch(element: Element): void; unwatch(element: Element): void },
): { viewport: Viewport; signals: ViewportSignals } {
  const followers = new Set<() => boolean>();
  let pending: (() => void) | null = null;
  let step: (() => void) | null = null;
  const tell = () => {
    pending ??= clock.beforeFrame(() => {
      pending = null;
      let again = false;
      for (const moved of [...followers]) again = moved() || again;
      // The blocks near the view but not in it come a step at a time, with room for the rest between.
      if (again) {
        step?.();
        step = clock.after(STEP_MS, () => {
          step = null;
          tell();
        });
      }
    });
  };
  // The tree's height changes with every part of a large folder that arrives: the followers look at most every
  // TREE_SETTLE_MS then, where looking every frame would lay the page out once more each frame while it fills.
  let treeTold = Number.NEGATIVE_INFINITY;
  let treeTimer: (() => void) | null = null;
  const treeChanged = () => {
    treeTimer ??= clock.after(Math.max(0, treeTold + TREE_SETTLE_MS - clock.now()), () => {
      treeTimer = null;
      treeTold = clock.now();
      tell();
    });
  };
  return {
    viewport: {
      scroller,
      follow(moved) {
        followers.add(moved);
        tell();
        return () => void followers.delete(moved);
      },
      watch(element) {
        observe.watch(element);
        return () => observe.unwatch(element);
      },
    },
    signals: {
      moved: tell,
      treeChanged,
      stop() {
        pending?.();
        step?.();
        treeTimer?.();
        pending = step = treeTimer = null;
      },
    },
  };
}
