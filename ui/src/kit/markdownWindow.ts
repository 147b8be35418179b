// A long answer's boxes (groups of its blocks, or of the parts of a text shown as it stands) are on the page only
// near the view: a box farther away is an empty placeholder of its last drawn height (an estimate until it has been
// drawn once), so a conversation of megabytes costs the engine what is on screen and near it, not every element of
// every answer on every frame. Two observers of the scroller watch the boxes: one mounts a box when it comes within
// `NEAR_SCREENS` of the view, the other unmounts it past `FAR_SCREENS` (the gap between them keeps a box at the edge
// from coming and going). A change above the view keeps what is read in place: the scroller moves by the heights
// that changed, less what the engine's own scroll anchoring already moved it.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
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

// The nearest ancestor that scrolls, or null (the page itself scrolls).
export function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

export interface BoxWindow {
  // Whether the box's content is on the page (every box, where the engine has no intersection observer).
  mounted(id: string): boolean;
  // The box element's ref (the same element whether mounted or a placeholder).
  ref(id: string): (element: HTMLElement | null) => void;
  // The box's height as a placeholder (CSS), given a signature of its content as now rendered (recorded, so that a
  // height measured on the page serves only the same content) and its estimated height in em.
  height(id: string, content: string, estimateEm: () => number): string;
}

// The window of one answer's boxes. A box never reported yet is mounted (a new box is the one growing at the end,
// where a following reader is); the observers' first report on it follows within a frame.
export function useBoxWindow(): BoxWindow {
  const [, redraw] = useReducer((step: number) => step + 1, 0);
  const state = useRef({
    out: new Set<string>(),
    measured: new Map<string, { content: string; height: number }>(),
    watched: new Map<string, HTMLElement>(),
    // Each box's content signature, as last rendered.
    contents: new Map<string, string>(),
    ids: new WeakMap<Element, string>(),
    refs: new Map<string, (element: HTMLElement | null) => void>(),
    observers: null as IntersectionObserver[] | null,
    root: null as HTMLElement | null,
  }).current;

  const report = useCallback(
    (entries: IntersectionObserverEntry[]) => {
      const root = state.root;
      const view: Span = root ? root.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      const changes: { id: string; element: HTMLElement; rect: DOMRect; mounted: boolean }[] = [];
      const seen = new Set<string>();
      for (const entry of entries) {
        const id = state.ids.get(entry.target);
        if (id === undefined || seen.has(id) || !entry.target.isConnected) continue;
        seen.add(id);
        const element = entry.target as HTMLElement;
        const rect = element.getBoundingClientRect();
        const was = !state.out.has(id);
        const now = mountedFor(rect, view, was);
        if (now !== was) changes.push({ id, element, rect, mounted: now });
      }
      if (changes.length === 0) return;
      for (const change of changes) {
        if (change.mounted) state.out.delete(change.id);
        else {
          state.out.add(change.id);
          state.measured.set(change.id, { content: state.contents.get(change.id) ?? "", height: change.rect.height });
        }
      }
      // A box unmounted becomes a placeholder of the height it had: nothing moves. A box mounted above the view may
      // not have the height its placeholder had: drawn at once, and the scroller kept on what is read.
      const above = changes.filter((change) => change.mounted && change.rect.bottom <= view.top);
      if (above.length === 0) {
        redraw();
        return;
      }
      const scroller = root ?? document.scrollingElement;
      const topBefore = scroller?.scrollTop ?? 0;
      flushSync(redraw);
      if (!scroller) return;
      const heights = above.map((change) => ({ before: change.rect.height, after: change.element.getBoundingClientRect().height }));
      const fix = scrollCorrection(heights, scroller.scrollTop - topBefore);
      if (Math.abs(fix) >= 0.5) scroller.scrollTop += fix;
    },
    [state],
  );

  useEffect(
    () => () => {
      for (const observer of state.observers ?? []) observer.disconnect();
      state.observers = null;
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
            (screens) => new IntersectionObserver(report, { root: state.root, rootMargin: `${screens * 100}% 0px` }),
          );
        }
        state.watched.set(id, element);
        state.ids.set(element, id);
        for (const observer of state.observers) observer.observe(element);
      };
      state.refs.set(id, callback);
      return callback;
    },
    [state],
  );

  return useMemo<BoxWindow>(
    () => ({
      mounted: (id) => !state.out.has(id),
      ref,
      height: (id, content, estimateEm) => {
        state.contents.set(id, content);
        const measured = state.measured.get(id);
        return placeholderHeight(measured, content, measured?.content === content ? 0 : estimateEm());
      },
    }),
    [state, ref],
  );
}
