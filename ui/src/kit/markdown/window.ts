// A long answer's boxes (groups of its blocks, or of the parts of a text shown as it stands) are on the page only
// near the view: a box farther away is an empty placeholder of its last drawn height (an estimate until it has been
// drawn once), so a conversation of megabytes costs the engine what is on screen and near it, not every element of
// every answer on every frame. Two observers of the scroller watch the boxes: one mounts a box when it comes within
// `NEAR_SCREENS` of the view, the other unmounts it past `FAR_SCREENS` (the gap between them keeps a box at the edge
// from coming and going). A change above the view keeps what is read in place: the scroller moves by the heights
// that changed, less what the engine's own scroll anchoring already moved it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "react";
import { flushSync } from "react-dom";

// Screen heights from the view within which a box is mounted, and past which a mounted box is unmounted.
export const NEAR_SCREENS = 1;
export const FAR_SCREENS = 2;

export interface Span {
  top: number;
  bottom: number;
}

// Whether a box at `box` is on the page with the view at `view` (both in the same coordinates), given whether it is
// now: a box within `NEAR_SCREENS` of the view is mounted, one past `FAR_SCREENS` is not, one in between stays as it is.
export function mountedFor(box: Span, view: Span, mounted: boolean): boolean {
  const reach = (mounted ? FAR_SCREENS : NEAR_SCREENS) * (view.bottom - view.top);
  return box.bottom >= view.top - reach && box.top <= view.bottom + reach;
}

// How far to move the scroller so that what is read stays in place, after boxes above the view changed height:
// the sum of the changes, less what the engine moved it itself (scroll anchoring: Chromium does, on the same layout).
export function scrollCorrection(changes: { before: number; after: number }[], moved: number): number {
  let sum = 0;
  for (const { before, after } of changes) sum += after - before;
  return sum - moved;
}

// A box's height while it is a placeholder: the height it had when it was last on the page, if its content is still
// the same (`content`: a cheap signature of it), else the estimate (in em, from its text).
export function placeholderHeight(measured: { content: string; height: number } | undefined, content: string, estimateEm: number): string {
  if (measured && measured.content === content) return `${measured.height}px`;
  return `${Math.max(1, estimateEm).toFixed(1)}em`;
}

// Where runs of a parent's child nodes are, each run given by its count of nodes (`nodes`) and whether it is one of
// the boxes (`box`, one node): for a run asked for (`measure`), from its first element's top to its last element's
// bottom, in the view's coordinates (null for a run not asked for or without an element). Null when the parent does
// not hold the nodes as counted (a renderer that drew a block as more or fewer nodes): then no run is measured.
export function runSpans(parent: Element, runs: { nodes: number; box: boolean; measure: boolean }[]): (Span | null)[] | null {
  const nodes = parent.childNodes;
  const isBox = (node: Node | undefined) => node instanceof HTMLElement && node.classList.contains("pelko-markdown-box");
  const spans: (Span | null)[] = [];
  let at = 0;
  for (const run of runs) {
    if (at + run.nodes > nodes.length) return null;
    let first: Element | null = null;
    let last: Element | null = null;
    for (let i = at; i < at + run.nodes; i++) {
      const node = nodes[i];
      if (isBox(node) !== run.box) return null;
      if (node instanceof Element) {
        first ??= node;
        last = node;
      }
    }
    at += run.nodes;
    if (!run.measure || !first || !last) {
      spans.push(null);
      continue;
    }
    spans.push({ top: first.getBoundingClientRect().top, bottom: last.getBoundingClientRect().bottom });
  }
  return spans;
}

// The first of the runs measured that is far from the view (past `FAR_SCREENS`: where a box would be taken off the
// page), or -1.
export function firstFar(spans: (Span | null)[], view: Span): number {
  return spans.findIndex((span) => span !== null && !mountedFor(span, view, true));
}

// The nearest ancestor that scrolls, or null (the page itself scrolls).
export function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

export interface BoxWindow {
  // Whether the box's content is on the page. A box seen for the first time is, if `growing` (a streamed answer's
  // newest box, where a following reader is) or where the engine has no intersection observer; otherwise it is a
  // placeholder until the observers find it near the view.
  mounted(id: string, growing: boolean): boolean;
  // The box element's ref (the same element whether mounted or a placeholder).
  ref(id: string): (element: HTMLElement | null) => void;
  // The box's height as a placeholder (CSS), given a signature of its content as now rendered (recorded, so that a
  // height measured on the page serves only the same content) and its estimated height in em.
  height(id: string, content: string, estimateEm: () => number): string;
  // Content drawn without a box that is to become box `id`, far from the view: the box starts as a placeholder of
  // the height the content had (`height`, pixels), which moves nothing.
  adopt(id: string, content: string, height: number): void;
  // The view (the scroller's rectangle), once the observers watch a box; null before, or where the engine has none.
  view(): Span | null;
}

// The window of one answer's boxes. Boxes coming near the view are mounted one a task, the nearest first: a box is
// about a drawing step's worth of blocks, and a jump across an answer brings several near at once.
// `onReport` is called after the observers report (boxes crossed a line: the view moved, or heights changed).
export function useBoxWindow(onReport?: () => void): BoxWindow {
  const [, redraw] = useReducer((step: number) => step + 1, 0);
  const listener = useRef(onReport);
  useLayoutEffect(() => {
    listener.current = onReport;
  });
  const state = useRef({
    // Boxes seen, and those of them that are placeholders.
    seen: new Set<string>(),
    out: new Set<string>(),
    // Placeholders found near the view, waiting for their turn.
    wanted: new Set<string>(),
    pump: null as ReturnType<typeof setTimeout> | null,
    measured: new Map<string, { content: string; height: number }>(),
    watched: new Map<string, HTMLElement>(),
    // Each box's content signature, as last rendered.
    contents: new Map<string, string>(),
    ids: new WeakMap<Element, string>(),
    refs: new Map<string, (element: HTMLElement | null) => void>(),
    observers: null as IntersectionObserver[] | null,
    root: null as HTMLElement | null,
  }).current;

  const view = useCallback((): Span => {
    const root = state.root;
    return root ? root.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  }, [state]);

  // Mounts the wanted box nearest the view, if it is still near, and asks for another task while more wait. A box
  // starting above the view is drawn at once and the scroller moved by the change of its height (less what the
  // engine's own scroll anchoring moved it), so what is read stays in place.
  const mountNext = useCallback(() => {
    state.pump = null;
    if (state.wanted.size === 0 || state.observers === null) return;
    const at = view();
    let best: { id: string; element: HTMLElement; rect: DOMRect; distance: number } | null = null;
    for (const id of [...state.wanted]) {
      const element = state.watched.get(id);
      if (!element || !element.isConnected || !state.out.has(id)) {
        state.wanted.delete(id);
        continue;
      }
      const rect = element.getBoundingClientRect();
      if (!mountedFor(rect, at, false)) {
        state.wanted.delete(id);
        continue;
      }
      const distance = rect.bottom < at.top ? at.top - rect.bottom : rect.top > at.bottom ? rect.top - at.bottom : 0;
      if (!best || distance < best.distance) best = { id, element, rect, distance };
    }
    if (best) {
      state.wanted.delete(best.id);
      state.out.delete(best.id);
      const scroller = state.root ?? document.scrollingElement;
      // Starting above the view: its change of height moves everything after it, what is read included.
      const above = best.rect.top < at.top;
      const topBefore = above && scroller ? scroller.scrollTop : 0;
      flushSync(redraw);
      if (above && scroller) {
        const after = best.element.getBoundingClientRect().height;
        const fix = scrollCorrection([{ before: best.rect.height, after }], scroller.scrollTop - topBefore);
        if (Math.abs(fix) >= 0.5) scroller.scrollTop += fix;
      }
    }
    if (state.wanted.size > 0) state.pump = setTimeout(mountNext, 0);
  }, [state, view]);

  // What one observer (watching `screens` around the view) reports: its entries' rectangles, all from the same
  // rendering step (read as they are, never laid out again here: a box in a transcript entry the engine skips would
  // be laid out for it).
  const report = useCallback(
    (screens: number, entries: IntersectionObserverEntry[]) => {
      const bounds = entries[0]?.rootBounds;
      // The root's bounds there are the view grown by `screens` of its height on each side.
      const grown = bounds ? (bounds.height * screens) / (1 + 2 * screens) : 0;
      const at: Span = bounds ? { top: bounds.top + grown, bottom: bounds.bottom - grown } : view();
      let unmounted = false;
      for (const entry of entries) {
        const id = state.ids.get(entry.target);
        if (id === undefined || !entry.target.isConnected) continue;
        const rect = entry.boundingClientRect;
        const was = !state.out.has(id);
        const now = mountedFor(rect, at, was);
        if (now && !was) state.wanted.add(id);
        if (!now) state.wanted.delete(id);
        if (now || !was) continue;
        // Off the page: a placeholder of the height it had (a box never laid out, in a skipped subtree, keeps its
        // estimate), which moves nothing.
        state.out.add(id);
        if (rect.height > 0) state.measured.set(id, { content: state.contents.get(id) ?? "", height: rect.height });
        unmounted = true;
      }
      if (unmounted) redraw();
      if (state.wanted.size > 0 && state.pump === null) mountNext();
      listener.current?.();
    },
    [state, view, mountNext],
  );

  useEffect(
    () => () => {
      for (const observer of state.observers ?? []) observer.disconnect();
      state.observers = null;
      if (state.pump !== null) clearTimeout(state.pump);
      state.pump = null;
    },
    [state],
  );

  const ref = useCallback(
    (id: string) => {
      let callback = state.refs.get(id);
      if (callback) return callback;
      callback = (element: HTMLElement | null) => {
        const before = state.watched.get(id);
        if (before === element) return;
        if (before) {
          for (const observer of state.observers ?? []) observer.unobserve(before);
          state.watched.delete(id);
        }
        if (!element || typeof IntersectionObserver === "undefined") return;
        if (state.observers === null) {
          state.root = scrollParent(element);
          state.observers = [NEAR_SCREENS, FAR_SCREENS].map(
            (screens) =>
              new IntersectionObserver((entries) => report(screens, entries), { root: state.root, rootMargin: `${screens * 100}% 0px` }),
          );
        }
        state.watched.set(id, element);
        state.ids.set(element, id);
        for (const observer of state.observers) observer.observe(element);
      };
      state.refs.set(id, callback);
      return callback;
    },
    [state, report],
  );

  return useMemo<BoxWindow>(
    () => ({
      mounted: (id, growing) => {
        if (!state.seen.has(id)) {
          state.seen.add(id);
          if (!growing && typeof IntersectionObserver !== "undefined") state.out.add(id);
        }
        return !state.out.has(id);
      },
      ref,
      height: (id, content, estimateEm) => {
        state.contents.set(id, content);
        const measured = state.measured.get(id);
        return placeholderHeight(measured, content, measured?.content === content ? 0 : estimateEm());
      },
      adopt: (id, content, height) => {
        state.seen.add(id);
        state.out.add(id);
        state.wanted.delete(id);
        state.measured.set(id, { content, height });
      },
      view: () => (state.observers === null ? null : view()),
    }),
    [state, ref, view],
  );
}
