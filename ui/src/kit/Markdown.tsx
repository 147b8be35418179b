import { memo, startTransition, useEffect, useLayoutEffect, useMemo, useReducer, useRef, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { externalUrl, openExternal } from "../native/website";
import { cx } from "./cx";
import {
  MARKDOWN_LIMITS,
  blockPieces,
  drawWeight,
  markdownBlocksFrom,
  plainParts,
  withinBounds,
  type MarkdownPiece,
} from "./markdownBounds";

export interface MarkdownProps {
  text: string;
  className?: string;
  // Renderers for other elements (code blocks, …); links and images are always this component's own.
  components?: Omit<Components, "a" | "img">;
  // The text is still growing: it is cut into blocks at once, so the finished ones are never parsed again.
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

const OWN: Components = {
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

interface TreeNode {
  type: string;
  children?: TreeNode[];
  align?: unknown[];
  position?: { start: { offset?: number }; end: { offset?: number } };
  value?: string;
}

// Bounds the parsed tree of one piece before it is turned into elements: a subtree nested past the limit is shown
// as its source text, and a table with more cells than the limit (short rows are padded to the header's width) as
// a code block of its source. The walk keeps its own stack: no recursion on the tree's depth.
function boundTree() {
  return (tree: TreeNode, file: { value: unknown }) => {
    const source = String(file.value);
    const sourceOf = (node: TreeNode) => source.slice(node.position?.start.offset ?? 0, node.position?.end.offset ?? 0);
    const stack: [TreeNode, number][] = [[tree, 0]];
    while (stack.length > 0) {
      const [node, depth] = stack.pop()!;
      const children = node.children;
      if (!children) continue;
      for (let i = 0; i < children.length; i++) {
        const child = children[i];
        if (child.type === "table" && (child.align?.length ?? 1) * (child.children?.length ?? 0) > MARKDOWN_LIMITS.tableCells)
          children[i] = { type: "code", value: sourceOf(child) };
        else if (child.children && depth + 1 >= MARKDOWN_LIMITS.treeDepth)
          children[i] = { type: "text", value: sourceOf(child) };
        else stack.push([child, depth + 1]);
      }
    }
  };
}

const PLUGINS = [remarkGfm, boundTree];

// Plain text in parts, so a long one is laid out as several elements.
function PlainText({ text }: { text: string }) {
  return (
    <div className="my-2 rounded-md border border-border bg-bg-subtle px-3 py-2">
      <p className="mb-1 text-xs text-muted">{PLAIN_NOTICE}</p>
      {plainParts(text).map((part, index) => (
        <div key={index} className="whitespace-pre-wrap break-words font-mono text-xs">
          {part}
        </div>
      ))}
    </div>
  );
}

const Piece = memo(function Piece({
  piece,
  components,
}: {
  piece: MarkdownPiece;
  components: Components;
}) {
  if (piece.kind === "plain") return <PlainText text={piece.text} />;
  return (
    <ReactMarkdown remarkPlugins={PLUGINS} skipHtml components={components}>
      {piece.text}
    </ReactMarkdown>
  );
}, (before, after) => before.piece.kind === after.piece.kind && before.piece.text === after.piece.text && before.components === after.components);

// Characters of pieces drawn in one task (`drawWeight`: a piece of many short lines weighs more): the first ones at
// once, the rest a step per task, so a long text never holds the page up in one go. A piece for the parser also
// counts this many more characters: setting the parser up for it costs about as much as parsing them, so a step of
// many short pieces is bounded too.
export const DRAW_STEP_CHARS = 3_000;
const PIECE_SETUP_CHARS = 500;

function fit(pieces: MarkdownPiece[], from: number): number {
  let chars = 0;
  let to = from;
  while (to < pieces.length) {
    const cost = drawWeight(pieces[to]) + (pieces[to].kind === "markdown" ? PIECE_SETUP_CHARS : 0);
    if (to > from && chars + cost > DRAW_STEP_CHARS) break;
    chars += cost;
    to++;
  }
  return to;
}

const samePiece = (a: MarkdownPiece, b: MarkdownPiece) => a === b || (a.kind === b.kind && a.text === b.text);

// How many pieces are drawn. Each render draws the pieces that changed since the last drawing (for a streamed
// text: the growing last one) and the new ones after them, a step at most; while some are left, a task later draws
// the next step. A streamed answer is thus drawn as it grows, however much arrived at once and however often it
// renders, and no render parses more than a step. Pieces once drawn stay drawn.
function useDrawn(pieces: MarkdownPiece[], streaming: boolean): number {
  const drawn = useRef<{ pieces: MarkdownPiece[]; shown: number }>({ pieces: [], shown: 0 });
  const [, drawMore] = useReducer((step: number) => step + 1, 0);
  const before = drawn.current;
  let same = 0;
  while (same < before.shown && same < pieces.length && samePiece(pieces[same], before.pieces[same])) same++;
  const shown = Math.max(fit(pieces, same), Math.min(before.shown, pieces.length));
  useLayoutEffect(() => {
    drawn.current = { pieces, shown };
  });
  // The next step's task, once asked for, stays asked for: renders in between (a frame's deltas) do not put it off.
  const next = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (shown >= pieces.length || next.current !== null) return;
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
  return shown;
}

interface Cut {
  text: string;
  // The blocks with their offsets, and each block's pieces.
  blocks: [number, string][];
  pieces: MarkdownPiece[][];
}

// Pieces of one text. While a text streams it only grows: the blocks before the last are finished, so only the text
// from the last block's start is split and cut again, and the finished blocks keep their pieces.
function usePieces(text: string, whole: boolean): MarkdownPiece[] {
  const kept = useRef<Cut | null>(null);
  return useMemo(() => {
    if (whole && withinBounds(text)) return [{ kind: "markdown", text }];
    const before = kept.current;
    let blocks: [number, string][];
    let pieces: MarkdownPiece[][];
    if (before && before.blocks.length > 0 && text.startsWith(before.text)) {
      const last = before.blocks.length - 1;
      blocks = [...before.blocks.slice(0, last), ...markdownBlocksFrom(text, before.blocks[last][0])];
      pieces = before.pieces.slice(0, last);
    } else {
      blocks = markdownBlocksFrom(text, 0);
      pieces = [];
    }
    for (let i = pieces.length; i < blocks.length; i++) pieces.push(blockPieces(blocks[i][1]));
    kept.current = { text, blocks, pieces };
    return pieces.flat();
  }, [text, whole]);
}

// Markdown from an agent or a server (untrusted): GitHub-flavoured, raw HTML skipped. A link never navigates the
// page: http(s) opens in the browser, anything else is plain text. Images are never loaded: an http(s) image is a
// link to it, any other is its description. The parser only ever gets pieces of bounded size and shape
// (`markdownBounds.ts`); what it cannot be given is shown as plain text under a notice, and a long text is drawn a
// step at a time.
export function Markdown({ text, className, components, streaming = false }: MarkdownProps) {
  const all = useMemo(() => ({ ...components, ...OWN }), [components]);
  const pieces = usePieces(text, !streaming);
  const shown = useDrawn(pieces, streaming);
  return (
    <div
      className={cx("pelko-markdown select-text break-words text-sm leading-relaxed text-fg", className)}
      data-drawn={shown === pieces.length ? "all" : "part"}
    >
      {pieces.slice(0, shown).map((piece, index) => (
        <Piece key={index} piece={piece} components={all} />
      ))}
    </div>
  );
}
