// The page's one Markdown view, put together from its rooms: the parse client (`parsed.ts`), the drawing steps
// (`drawing.tsx`), the groups and their late boxes (`lateBoxes.tsx`), the text shown as it stands (`standing.tsx`)
// and the windows that keep a long answer's boxes on the page only near the view (`window.ts`).
import { useLayoutEffect, useMemo, useRef } from "react";
import type { Components } from "react-markdown";
import { cx } from "../cx";
import { useDrawn } from "./drawing";
import { groups, useLateBoxes } from "./lateBoxes";
import { SAFE_LINKS } from "./links";
import { useParsed, usePending } from "./parsed";
import { textPieces } from "./slices";
import { PART_CHARS, StandingText, useShownParts } from "./standing";

export { DRAW_STEP_CHARS, useElementText } from "./drawing";
export { BOXED_AFTER } from "./lateBoxes";
export { SAFE_LINKS } from "./links";
export { PREVIEW_AFTER_MS } from "./parsed";
export { FAILED_NOTICE, PARTS_A_BOX, PARTS_A_TASK, PLAIN_NOTICE, TIME_NOTICE } from "./standing";

export interface MarkdownProps {
  text: string;
  className?: string;
  // Renderers for other elements (code blocks, …); links and images are always this component's own.
  components?: Omit<Components, "a" | "img">;
  // The text is still growing: only its last block is parsed again as it grows.
  streaming?: boolean;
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
      {(plain || standing) && (
        <StandingText plain={plain} cause={parsed?.cause} parts={parts} shown={shown} boxes={boxes} growing={streaming} />
      )}
    </div>
  );
}
