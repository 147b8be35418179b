// The drawing steps: the parsed blocks (serialised HTML trees) are drawn as react-markdown draws them, a step of
// characters per task, so a long answer never holds the page up in one go; a block larger than a step is drawn in
// slices (`slices.ts`). What is once drawn stays drawn, and a block whose text did not change is not drawn again.
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import type { Element, Nodes } from "hast";
import { createContext, memo, startTransition, useContext, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { Components } from "react-markdown";
import { SLICE_TAG, hastText, sliceBlock, type Slice } from "./slices";

// Characters of serialised blocks drawn in one task: the first ones at once, the rest a step per task, so a long
// answer never holds the page up in one go. A block larger than a step is drawn in slices (`slices.ts`).
export const DRAW_STEP_CHARS = 24_000;

interface Drawing {
  slices: Slice[];
  shown: number;
}
const SliceDrawing = createContext<Drawing>({ slices: [], shown: 0 });

// The whole text of an element of a block (a code block's copy button), the slices not drawn yet included.
export function useElementText(node: Element | undefined): string {
  const { slices } = useContext(SliceDrawing);
  return useMemo(() => hastText(node, slices), [node, slices]);
}

function draw(tree: Nodes, components: Components) {
  return toJsxRuntime(tree, {
    Fragment,
    components,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
}

// One slice's elements, drawn again only when its content changed (a streamed block grows at its end).
const SliceNodes = memo(
  function SliceNodes({ slice, components }: { slice: Slice; components: Components }) {
    return draw({ type: "root", children: slice.nodes }, components);
  },
  (before, after) => before.slice.key === after.slice.key && before.components === after.components,
);

function SliceView({ node }: { node?: Element }) {
  const { slices, shown } = useContext(SliceDrawing);
  const components = useContext(SliceComponents);
  const index = (node?.data as { slice?: number } | undefined)?.slice ?? -1;
  if (index < 0 || index >= shown) return null;
  return <SliceNodes slice={slices[index]} components={components} />;
}
const SliceComponents = createContext<Components>({});

// One top-level block of the parsed answer (a serialised HTML tree), drawn as react-markdown draws it. Memoised on
// its text and what may be drawn of it: while an answer streams, only the blocks that changed are drawn again. A
// large block draws the slices that fit in `chars` (all of them once it is drawn whole).
export const Block = memo(function Block({ tree, components, chars }: { tree: string; components: Components; chars: number }) {
  const { node, sliced } = useMemo(() => {
    const node = JSON.parse(tree) as Nodes;
    return { node, sliced: tree.length > DRAW_STEP_CHARS ? sliceBlock(node, DRAW_STEP_CHARS) : null };
  }, [tree]);
  const withSlices = useMemo(() => ({ ...components, [SLICE_TAG]: SliceView }) as Components, [components]);
  if (sliced === null) return draw(node, components);
  let shown = sliced.slices.length;
  if (chars < tree.length) {
    const budget = (chars / tree.length) * sliced.weight;
    let weight = 0;
    shown = 0;
    while (shown < sliced.slices.length && (shown === 0 || weight + sliced.slices[shown].weight <= budget))
      weight += sliced.slices[shown++].weight;
  }
  return (
    <SliceComponents.Provider value={components}>
      <SliceDrawing.Provider value={{ slices: sliced.slices, shown }}>{draw(sliced.tree, withSlices)}</SliceDrawing.Provider>
    </SliceComponents.Provider>
  );
});

// How much of the blocks is drawn: every block before `whole`, and `part` characters of the serialised block
// `whole` (one larger than a step, drawn in slices).
export interface Drawn {
  whole: number;
  part: number;
}

// How many blocks are on the page, whole or in part.
export const drawnBlocks = (drawn: Drawn) => drawn.whole + (drawn.part > 0 ? 1 : 0);

const before = (a: Drawn, b: Drawn) => a.whole < b.whole || (a.whole === b.whole && a.part < b.part);

// A step of drawing from `from`: whole blocks while they fit in the step (the first one even when it does not, if
// it is not drawn in slices), and a step's characters of a block larger than a step. A block in a box off the page
// (`free`) costs nothing: it is drawn when its box comes near the view.
export function advance(blocks: string[], from: Drawn, free: (index: number) => boolean): Drawn {
  let { whole, part } = from;
  let left = DRAW_STEP_CHARS;
  let first = true;
  while (whole < blocks.length) {
    if (free(whole)) {
      whole++;
      part = 0;
      continue;
    }
    const rest = blocks[whole].length - part;
    if (rest <= left) {
      left -= rest;
      whole++;
      part = 0;
    } else if (blocks[whole].length > DRAW_STEP_CHARS) {
      part += left;
      break;
    } else {
      if (first) {
        whole++;
        part = 0;
      }
      break;
    }
    first = false;
  }
  return { whole, part };
}

// How much is drawn. Each render draws the blocks that changed since the last drawing (for a streamed text: the
// growing last one) and the new ones after them, a step at most; while some are left, a task later draws the next
// step. What is once drawn stays drawn.
export function useDrawn(blocks: string[], streaming: boolean, free: (index: number) => boolean): Drawn {
  const drawn = useRef<{ blocks: string[]; at: Drawn }>({ blocks: [], at: { whole: 0, part: 0 } });
  const [, drawMore] = useReducer((step: number) => step + 1, 0);
  const last = drawn.current;
  let same = 0;
  while (same <= last.at.whole && same < blocks.length && blocks[same] === last.blocks[same]) same++;
  const kept: Drawn =
    last.at.whole >= blocks.length ? { whole: blocks.length, part: 0 } : last.at;
  // From the first block that changed (the one drawn in part, when none did).
  const start: Drawn = same > last.at.whole ? last.at : { whole: same, part: 0 };
  const step = advance(blocks, start, free);
  const at = before(step, kept) ? kept : step;
  useLayoutEffect(() => {
    drawn.current = { blocks, at };
  });
  // The next step's task, once asked for, stays asked for: renders in between (a frame's deltas) do not put it off.
  const next = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (at.whole >= blocks.length || next.current !== null) return;
    next.current = setTimeout(() => {
      next.current = null;
      // While an answer streams, the next step is due at once (the text must keep up); otherwise it may yield.
      if (streaming) drawMore();
      else startTransition(drawMore);
    }, 0);
  });
  useEffect(
    () => () => {
      if (next.current !== null) clearTimeout(next.current);
      next.current = null;
    },
    [],
  );
  return at;
}
