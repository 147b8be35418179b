import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import type { Nodes } from "hast";
import { memo, startTransition, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { Components } from "react-markdown";
import { externalUrl, openExternal } from "../native/website";
import { cx } from "./cx";
import { markdownParser } from "./markdownParser";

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

// Plain text in parts, so a long one is laid out as several elements.
export function plainParts(text: string, size = 4_000): string[] {
  const parts: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + size);
    if (end < text.length) {
      const lineEnd = text.lastIndexOf("\n", end);
      if (lineEnd > at) end = lineEnd + 1;
    }
    parts.push(text.slice(at, end));
    at = end;
  }
  return parts;
}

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

// One top-level block of the parsed answer (a serialised HTML tree), drawn as react-markdown draws it. Memoised on
// its text: while an answer streams, only the blocks that changed are drawn again.
const Block = memo(function Block({ tree, components }: { tree: string; components: Components }) {
  return toJsxRuntime(JSON.parse(tree) as Nodes, {
    Fragment,
    components,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
});

// Characters of serialised blocks drawn in one task: the first ones at once, the rest a step per task, so a long
// answer never holds the page up in one go.
export const DRAW_STEP_CHARS = 24_000;

function fit(blocks: string[], from: number): number {
  let chars = 0;
  let to = from;
  while (to < blocks.length) {
    if (to > from && chars + blocks[to].length > DRAW_STEP_CHARS) break;
    chars += blocks[to].length;
    to++;
  }
  return to;
}

// How many blocks are drawn. Each render draws the blocks that changed since the last drawing (for a streamed
// text: the growing last one) and the new ones after them, a step at most; while some are left, a task later draws
// the next step. Blocks once drawn stay drawn.
function useDrawn(blocks: string[], streaming: boolean): number {
  const drawn = useRef<{ blocks: string[]; shown: number }>({ blocks: [], shown: 0 });
  const [, drawMore] = useReducer((step: number) => step + 1, 0);
  const before = drawn.current;
  let same = 0;
  while (same < before.shown && same < blocks.length && blocks[same] === before.blocks[same]) same++;
  const shown = Math.max(fit(blocks, same), Math.min(before.shown, blocks.length));
  useLayoutEffect(() => {
    drawn.current = { blocks, shown };
  });
  // The next step's task, once asked for, stays asked for: renders in between (a frame's deltas) do not put it off.
  const next = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (shown >= blocks.length || next.current !== null) return;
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

function PendingText({ text }: { text: string }) {
  return (
    <div data-pending="">
      {plainParts(text).map((part, index) => (
        <div key={index} className="whitespace-pre-wrap break-words">
          {part}
        </div>
      ))}
    </div>
  );
}

const EMPTY: string[] = [];
// An answer this long has its blocks laid out only near the view (`.pelko-markdown-long`).
const LONG_TEXT = 8_000;

// Markdown from an agent or a server (untrusted): the whole text parsed as one document off the page's thread, raw
// HTML skipped. A link never navigates the page: http(s) opens in the browser, anything else is plain text. Images
// are never loaded: an http(s) image is a link to it, any other is its description. A text the parser cannot finish
// in its time is shown as plain text under a notice; a long text is drawn a step at a time.
export function Markdown({ text, className, components, streaming = false }: MarkdownProps) {
  const all = useMemo(() => ({ ...components, ...SAFE_LINKS }), [components]);
  const parsed = useParsed(text, streaming);
  const blocks = parsed?.blocks ?? EMPTY;
  const shown = useDrawn(blocks, streaming);
  const pending = usePending(text, parsed);
  const done = parsed !== null && parsed.text === text && shown === blocks.length;
  return (
    <div
      className={cx(
        "pelko-markdown select-text break-words text-sm leading-relaxed text-fg",
        text.length > LONG_TEXT && "pelko-markdown-long",
        className,
      )}
      data-drawn={done ? "all" : "part"}
    >
      {parsed !== null && parsed.blocks === null ? (
        <PlainText text={parsed.text + pending} />
      ) : (
        blocks.slice(0, shown).map((tree, index) => <Block key={index} tree={tree} components={all} />)
      )}
      {pending && !(parsed !== null && parsed.blocks === null) && <PendingText text={pending} />}
    </div>
  );
}
