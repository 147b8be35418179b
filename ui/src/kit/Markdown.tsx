import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import type { Element, Nodes } from "hast";
import { createContext, memo, startTransition, useContext, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode, type RefObject } from "react";
import { flushSync } from "react-dom";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { Components } from "react-markdown";
import { externalUrl, openExternal } from "../native/website";
import { cx } from "./cx";
import { markdownParser } from "./markdownParser";
import { SLICE_TAG, hastText, sliceBlock, textPieces, type Slice } from "./markdownSlices";
import { firstFar, runSpans, useBoxWindow, type BoxWindow } from "./markdownWindow";

export interface MarkdownProps {
  text: string;
  className?: string;
  // Renderers for other elements (code blocks, …); links and images are always this component's own.
  components?: Omit<Components, "a" | "img">;
  // The text is still growing: only its last block is parsed again as it grows.
  streaming?: boolean;
}

export const PLAIN_NOTICE = "Đoạn sau quá dài hoặc lồng quá sâu nên được hiển thị dạng văn bản thô.";

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <button
      type="button"
      title={href}
      className="inline cursor-pointer break-all text-left text-accent underline underline-offset-2 hover:text-accent-hover"
      onClick={() => openExternal(href)}
    >
      {children}
    </button>
  );
}

// Links and images, for every Markdown on the page.
export const SAFE_LINKS: Components = {
  a: ({ href, children }) => {
    const url = externalUrl(href);
    return url ? <ExternalLink href={url}>{children}</ExternalLink> : <span>{children}</span>;
  },
  img: ({ src, alt }) => {
    const url = externalUrl(src);
    const caption = alt ? `[Ảnh: ${alt}]` : "[Ảnh]";
    return url ? <ExternalLink href={url}>{caption}</ExternalLink> : <span>{caption}</span>;
  },
};

// A part's height in lines of its own width at about 60 characters a line: a placeholder's estimate.
function partLines(part: string): number {
  let lines = 0;
  for (const line of part.split("\n")) lines += Math.max(1, Math.ceil(line.length / 60));
  return lines;
}

// Parts of plain text held in one box, on the page only near the view (`markdownWindow.ts`).
const PartBox = memo(
  function PartBox({ id, parts, className, boxes, mounted }: { id: string; parts: string[]; className: string; boxes: BoxWindow; mounted: boolean }) {
    let chars = 0;
    for (const part of parts) chars += part.length;
    const height = boxes.height(id, `${parts.length}:${chars}`, () => parts.reduce((lines, part) => lines + partLines(part), 0) * 1.625);
    return (
      <div ref={boxes.ref(id)} className="pelko-markdown-parts" style={mounted ? undefined : { height }}>
        {mounted &&
          parts.map((part, index) => (
            <div key={index} className={cx("pelko-markdown-part whitespace-pre-wrap break-words", className)}>
              {part}
            </div>
          ))}
      </div>
    );
  },
  (before, after) =>
    before.mounted === after.mounted &&
    before.className === after.className &&
    before.parts.length === after.parts.length &&
    before.parts.every((part, index) => part === after.parts[index]),
);

// Plain text in parts, `PARTS_A_BOX` to a box. Only the first `shown` parts and the last box are there: a megabyte
// of them put on the page at once costs the engine one long task. The first box and the last are drawn at once.
function Parts({ parts, shown, className, boxes, growing }: { parts: string[]; shown: number; className: string; boxes: BoxWindow; growing: boolean }) {
  const out: ReactNode[] = [];
  for (let from = 0; from < parts.length; from += PARTS_A_BOX) {
    const id = `p${from}`;
    // The end is there at once (drawn at once while the text grows: a following reader is there); the boxes between
    // stand as their height till shown.
    const last = from + PARTS_A_BOX >= parts.length;
    if (from >= shown && !last) {
      const lines = parts.slice(from, from + PARTS_A_BOX).reduce((sum, part) => sum + partLines(part), 0);
      out.push(<div key={from} className="pelko-markdown-parts" style={{ height: lines * 1.625 + "em" }} />);
      continue;
    }
    out.push(
      <PartBox
        key={from}
        id={id}
        parts={parts.slice(from, last ? parts.length : Math.min(shown, from + PARTS_A_BOX))}
        className={className}
        boxes={boxes}
        mounted={boxes.mounted(id, growing || from === 0)}
      />,
    );
  }
  return out;
}
const PART_CHARS = 2_000;
// Parts held in one box: a megabyte of text in about 30 boxes.
export const PARTS_A_BOX = 16;
// Parts put on the page in one task: the first ones at once, the rest a task at a time.
export const PARTS_A_TASK = 8;

// How many of `count` parts are shown: `PARTS_A_TASK` more each task until all are. What is once shown stays.
function useShownParts(count: number): number {
  const [shown, setShown] = useState(PARTS_A_TASK);
  useEffect(() => {
    if (shown >= count) return;
    const timer = setTimeout(() => startTransition(() => setShown((before) => before + PARTS_A_TASK)), 0);
    return () => clearTimeout(timer);
  }, [shown, count]);
  // The last box is whole from the start: once the parts before it are there, all are.
  return shown >= Math.floor(Math.max(0, count - 1) / PARTS_A_BOX) * PARTS_A_BOX ? count : shown;
}

// Text shown as it stands: what has arrived past the latest parse (after the blocks drawn), or, under the notice, the
// whole text the parser gave up on. The same elements either way: a long preview that becomes the fallback keeps
// its parts (put on the page again, a megabyte of them would be one task of seconds) and the reader's place.
function StandingText({
  plain,
  parts,
  shown,
  boxes,
  growing,
}: {
  plain: boolean;
  parts: string[];
  shown: number;
  boxes: BoxWindow;
  growing: boolean;
}) {
  return (
    <div
      data-pending={plain ? undefined : ""}
      className={plain ? "my-2 rounded-md border border-border bg-bg-subtle px-3 py-2" : undefined}
    >
      {plain && <p className="mb-1 text-xs text-muted">{PLAIN_NOTICE}</p>}
      <Parts parts={parts} shown={shown} className={plain ? "font-mono text-xs" : ""} boxes={boxes} growing={growing} />
    </div>
  );
}

// Characters of serialised blocks drawn in one task: the first ones at once, the rest a step per task, so a long
// answer never holds the page up in one go. A block larger than a step is drawn in slices (`markdownSlices.ts`).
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
const Block = memo(function Block({ tree, components, chars }: { tree: string; components: Components; chars: number }) {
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
interface Drawn {
  whole: number;
  part: number;
}

// How many blocks are on the page, whole or in part.
const drawnBlocks = (drawn: Drawn) => drawn.whole + (drawn.part > 0 ? 1 : 0);

const before = (a: Drawn, b: Drawn) => a.whole < b.whole || (a.whole === b.whole && a.part < b.part);

// A step of drawing from `from`: whole blocks while they fit in the step (the first one even when it does not, if
// it is not drawn in slices), and a step's characters of a block larger than a step. A block in a box off the page
// (`free`) costs nothing: it is drawn when its box comes near the view.
function advance(blocks: string[], from: Drawn, free: (index: number) => boolean): Drawn {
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
function useDrawn(blocks: string[], streaming: boolean, free: (index: number) => boolean): Drawn {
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

// Blocks are rendered in groups of this many: a group whose blocks did not change is skipped as a whole, so a step
// of a long answer's drawing costs React the groups it touches, not every block drawn before it.
const GROUP = 64;
// An answer of more top-level nodes than this has each group held by one box (`.pelko-markdown-box`) on the page only
// near the view (`markdownWindow.ts`), an empty placeholder of its height elsewhere: an answer of tens of thousands of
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
// difference (`markdownWindow.ts`).
const EM_PER_TREE_CHAR = 0.018;
// A box's estimated height and the signature of its content (a height measured on the page serves only the same).
function boxContent(trees: string[]): { estimate: number; content: string } {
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
function groups(blocks: string[], drawn: Drawn, components: Components, boxes: BoxWindow, growing: boolean, kept: ReadonlySet<number> | null) {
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

// The boxes of an answer of more than `BOXED_AFTER` nodes, and the groups kept without one (`kept`: null for an answer
// up to that size, which has no box). A streamed answer growing past the bound keeps the groups it has drawn as they
// are: put in boxes at once, a megabyte of blocks would be drawn again in one task, what is read among them too.
// Instead each becomes a placeholder of the height it has (`adopt`: its blocks leave the page, nothing moves) once
// it is far from the view, one a task, found when the answer first has more nodes and whenever the observers report
// (the view moved, or heights changed). A complete long answer has every group in a box from the start.
function useLateBoxes(blocks: string[], streaming: boolean, root: RefObject<HTMLElement | null>) {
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

interface Parsed {
  text: string;
  // Null: the text is shown as plain text.
  blocks: string[] | null;
}

// The latest parse of the text. With a worker the answer comes later (the last one is shown meanwhile); without
// one (a simulated page) at once.
function useParsed(text: string, streaming: boolean): Parsed | null {
  const [parsed, setParsed] = useState<Parsed | null>(null);
  const latest = useRef<Parsed | null>(null);
  const client = useMemo(
    () =>
      markdownParser().client((text, blocks) => {
        latest.current = { text, blocks };
        setParsed(latest.current);
      }),
    [],
  );
  useEffect(() => () => client.close(), [client]);
  // Asked for during the render: a parser without a worker answers at once, so the text is drawn in this render.
  const asked = useRef<{ text: string; streaming: boolean } | null>(null);
  if (asked.current === null || asked.current.text !== text || asked.current.streaming !== streaming) {
    asked.current = { text, streaming };
    client.parse(text, !streaming);
  }
  return latest.current ?? parsed;
}

// What has arrived past the latest parse, once the parser has kept it waiting this long: shown as it stands, so an
// answer the parser is slow on (or a hostile one it ends up giving up on) is never missing from the pane meanwhile.
export const PREVIEW_AFTER_MS = 400;

function usePending(text: string, parsed: Parsed | null): string {
  const follows = parsed === null || (parsed.text !== text && text.startsWith(parsed.text));
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!follows) {
      setLate(false);
      return;
    }
    const timer = setTimeout(() => setLate(true), PREVIEW_AFTER_MS);
    return () => clearTimeout(timer);
  }, [follows]);
  if (!follows || !late) return "";
  return parsed === null ? text : text.slice(parsed.text.length);
}

const EMPTY: string[] = [];

// Markdown from an agent or a server (untrusted): the whole text parsed as one document off the page's thread, raw
// HTML skipped. A link never navigates the page: http(s) opens in the browser, anything else is plain text. Images
// are never loaded: an http(s) image is a link to it, any other is its description. A text the parser cannot finish
// in its time is shown as plain text under a notice; a long text is drawn a step at a time.
export function Markdown({ text, className, components, streaming = false }: MarkdownProps) {
  const all = useMemo(() => ({ ...components, ...SAFE_LINKS }), [components]);
  const parsed = useParsed(text, streaming);
  const blocks = parsed?.blocks ?? EMPTY;
  const root = useRef<HTMLDivElement>(null);
  const late = useLateBoxes(blocks, streaming, root);
  const boxes = late.boxes;
  const drawn = useDrawn(blocks, streaming, late.free);
  useLayoutEffect(() => late.committed(drawn));
  const pending = usePending(text, parsed);
  const plain = parsed !== null && parsed.blocks === null;
  // Text shown as it stands: the whole text the parser gave up on, or what has arrived past the latest parse.
  const standing = plain ? parsed.text + pending : pending;
  const parts = useMemo(() => textPieces(standing, PART_CHARS), [standing]);
  const shown = useShownParts(parts.length);
  const done = parsed !== null && parsed.text === text && drawn.whole >= blocks.length && shown >= parts.length;
  return (
    <div
      ref={root}
      className={cx("pelko-markdown select-text break-words text-sm leading-relaxed text-fg", className)}
      data-drawn={done ? "all" : "part"}
    >
      {!plain && groups(blocks, drawn, all, boxes, streaming, late.kept)}
      {(plain || standing) && <StandingText plain={plain} parts={parts} shown={shown} boxes={boxes} growing={streaming} />}
    </div>
  );
}
