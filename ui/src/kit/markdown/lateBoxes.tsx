// The late boxes: the drawn blocks are rendered in groups, and an answer of more than `BOXED_AFTER` top-level nodes
// has each group in a box that is on the page only near the view (`window.ts`). A streamed answer that grows past
// that size keeps the groups it drew before as they are and puts them in boxes one a task, once each is far from
// the view.
import { memo, useEffect, useReducer, useRef, type ReactNode, type RefObject } from "react";
import { flushSync } from "react-dom";
import type { Components } from "react-markdown";
import { Block, drawnBlocks, type Drawn } from "./drawing";
import { firstFar, runSpans, useBoxWindow, type BoxWindow } from "./window";

// Blocks are rendered in groups of this many: a group whose blocks did not change is skipped as a whole, so a step
// of a long answer's drawing costs React the groups it touches, not every block drawn before it.
export const GROUP = 64;
// An answer of more top-level nodes than this has each group held by one box (`.pelko-markdown-box`) on the page only
// near the view (`window.ts`), an empty placeholder of its height elsewhere: an answer of tens of thousands of
// blocks costs the engine the few boxes near the view, its first blocks included (unboxed, every change of height
// above them made the engine walk all of them again). The boxes lay their blocks out exactly as the answer itself
// does (`index.css`); an answer up to this size has none. Groups drawn before an answer grew past it stay as they
// are until they are far from the view (`useLateBoxes`).
export const BOXED_AFTER = 2_048;
// The first block of the group holding block `index`, and that group's box.
const groupOf = (index: number) => index - (index % GROUP);
const boxOf = (index: number) => `b${groupOf(index)}`;

// The height of a box's placeholder until it has been drawn, in em, from the length of its serialised blocks alone
// (an ordinary answer's blocks draw 14-23 em per 1,000 characters of them): reading each block's text for a closer
// figure cost 26-36 ms per megabyte of blocks (V8), and a 2 MB answer's boxes (16 MB of blocks) are all estimated in
// one render. A box once drawn keeps its own height; one above the view drawn again moves the scroller by the
// difference (`window.ts`).
const EM_PER_TREE_CHAR = 0.018;
// A box's estimated height and the signature of its content (a height measured on the page serves only the same).
export function boxContent(trees: string[]): { estimate: number; content: string } {
  let chars = 0;
  for (const tree of trees) chars += tree.length;
  const estimate = chars * EM_PER_TREE_CHAR;
  return { estimate, content: `${trees.length}:${estimate}` };
}

interface Box {
  window: BoxWindow;
  id: string;
  mounted: boolean;
}

const BlockGroup = memo(
  function BlockGroup({ trees, components, last, box }: { trees: string[]; components: Components; last: number; box: Box | null }) {
    const blocks = () =>
      trees.map((tree, index) => (
        <Block key={index} tree={tree} components={components} chars={index === trees.length - 1 ? last : Infinity} />
      ));
    if (!box) return blocks();
    const { estimate, content } = boxContent(trees);
    const height = box.window.height(box.id, content, () => estimate);
    return (
      <div ref={box.window.ref(box.id)} className="pelko-markdown-box" style={box.mounted ? undefined : { height }}>
        {box.mounted && blocks()}
      </div>
    );
  },
  (before, after) =>
    before.components === after.components &&
    before.last === after.last &&
    before.box?.mounted === after.box?.mounted &&
    before.box?.window === after.box?.window &&
    before.trees.length === after.trees.length &&
    before.trees.every((tree, index) => tree === after.trees[index]),
);

// The blocks drawn, a group at a time: in boxes unless `kept` is null (an answer up to `BOXED_AFTER` nodes) or holds
// the group (drawn before the answer grew past that).
export function groups(blocks: string[], drawn: Drawn, components: Components, boxes: BoxWindow, growing: boolean, kept: ReadonlySet<number> | null) {
  const count = drawnBlocks(drawn);
  const out: ReactNode[] = [];
  for (let from = 0; from < count; from += GROUP) {
    const to = Math.min(count, from + GROUP);
    // The block drawn in part, when it is this group's last.
    const last = to - 1 === drawn.whole ? drawn.part : Infinity;
    const boxed = kept !== null && !kept.has(from);
    const box = boxed ? { window: boxes, id: `b${from}`, mounted: boxes.mounted(`b${from}`, growing) } : null;
    out.push(<BlockGroup key={from} trees={blocks.slice(from, to)} components={components} last={last} box={box} />);
  }
  return out;
}

const NO_GROUPS: ReadonlySet<number> = new Set();
const EMPTY: string[] = [];

// The boxes of an answer of more than `BOXED_AFTER` nodes, and the groups kept without one (`kept`: null for an answer
// up to that size, which has no box). A streamed answer growing past the bound keeps the groups it has drawn as they
// are: put in boxes at once, a megabyte of blocks would be drawn again in one task, what is read among them too.
// Instead each becomes a placeholder of the height it has (`adopt`: its blocks leave the page, nothing moves) once
// it is far from the view, one a task, found when the answer first has more nodes and whenever the observers report
// (the view moved, or heights changed). A complete long answer has every group in a box from the start.
export function useLateBoxes(blocks: string[], streaming: boolean, root: RefObject<HTMLElement | null>) {
  const long = blocks.length > BOXED_AFTER;
  const state = useRef({
    kept: NO_GROUPS,
    // What the page last committed: the blocks, and how much of them is drawn.
    blocks: EMPTY,
    drawn: { whole: 0, part: 0 } as Drawn,
    timer: null as ReturnType<typeof setTimeout> | null,
  }).current;
  const [, redraw] = useReducer((step: number) => step + 1, 0);
  const boxes = useBoxWindow(() => later());
  const kept = long ? state.kept : null;

  function later() {
    if (state.timer === null) state.timer = setTimeout(boxFarGroup, 0);
  }
  // Puts the first kept group that is far from the view in a box, if one is.
  function boxFarGroup() {
    state.timer = null;
    const element = root.current;
    const { blocks, drawn } = state;
    if (blocks.length <= BOXED_AFTER || state.kept.size === 0 || !element?.isConnected) return;
    // An answer the engine skips (a transcript entry far from the view) is not laid out: measuring would lay it out.
    if (element.checkVisibility?.({ contentVisibilityAuto: true }) === false) return;
    const view = boxes.view();
    if (!view) return;
    const count = drawnBlocks(drawn);
    const runs = [];
    for (let from = 0; from < count; from += GROUP) {
      const to = Math.min(count, from + GROUP);
      const plain = state.kept.has(from);
      // Only a group drawn whole, and whole (its box's content is then as it will be drawn again).
      runs.push({ nodes: plain ? to - from : 1, box: !plain, measure: plain && to <= drawn.whole && to - from === GROUP });
    }
    const spans = runSpans(element, runs);
    const far = spans ? firstFar(spans, view) : -1;
    if (far < 0) return;
    const from = far * GROUP;
    const { bottom, top } = spans![far]!;
    boxes.adopt(`b${from}`, boxContent(blocks.slice(from, from + GROUP)).content, bottom - top);
    state.kept = new Set([...state.kept].filter((group) => group !== from));
    // Drawn at once, so that the next task finds the page as counted.
    flushSync(redraw);
    later();
  }

  useEffect(() => {
    if (long) later();
  }, [long]);
  useEffect(
    () => () => {
      if (state.timer !== null) clearTimeout(state.timer);
      state.timer = null;
    },
    [state],
  );
  return {
    boxes,
    kept,
    // A block in a box off the page costs the drawing nothing (`advance`).
    free: (index: number) => kept !== null && !kept.has(groupOf(index)) && !boxes.mounted(boxOf(index), streaming),
    // What was committed: the groups drawn while the answer is up to the bound are kept as they are past it.
    committed(drawn: Drawn) {
      state.blocks = blocks;
      state.drawn = drawn;
      if (long) return;
      const count = drawnBlocks(drawn);
      const groups = new Set<number>();
      for (let from = 0; from < count; from += GROUP) groups.add(from);
      state.kept = groups;
    },
  };
}
