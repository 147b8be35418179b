// Text shown as it stands, outside the parsed blocks: what has arrived past the latest parse, or the whole text the
// parser gave up on (under a notice). It is cut in parts of about 2,000 characters, held in boxes that are on the
// page only near the view (`window.ts`), and put on the page a few parts a task, so a megabyte of it never holds the
// page up in one task.
import { memo, startTransition, useEffect, useState, type ReactNode } from "react";
import { cx } from "../cx";
import type { FailCause } from "./parser";
import type { BoxWindow } from "./window";

// Why a text is shown as plain text, in words: its shape, the time its parse took, or a parser that could not run.
export const PLAIN_NOTICE = "Đoạn sau quá dài hoặc lồng quá sâu nên được hiển thị dạng văn bản thô.";
export const TIME_NOTICE = "Đoạn sau chưa phân tích xong trong thời gian cho phép (máy đang bận?) nên được hiển thị dạng văn bản thô.";
export const FAILED_NOTICE = "Bộ phân tích Markdown không chạy được nên đoạn sau được hiển thị dạng văn bản thô.";
const NOTICES: Record<FailCause, string> = { shape: PLAIN_NOTICE, time: TIME_NOTICE, failed: FAILED_NOTICE };

// A part's height in lines of its own width at about 60 characters a line: a placeholder's estimate.
function partLines(part: string): number {
  let lines = 0;
  for (const line of part.split("\n")) lines += Math.max(1, Math.ceil(line.length / 60));
  return lines;
}

// Parts of plain text held in one box, on the page only near the view (`window.ts`).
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
export const PART_CHARS = 2_000;
// Parts held in one box: a megabyte of text in about 30 boxes.
export const PARTS_A_BOX = 16;
// Parts put on the page in one task: the first ones at once, the rest a task at a time.
export const PARTS_A_TASK = 8;

// How many of `count` parts are shown: `PARTS_A_TASK` more each task until all are. What is once shown stays.
export function useShownParts(count: number): number {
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
export function StandingText({
  plain,
  cause = "shape",
  parts,
  shown,
  boxes,
  growing,
}: {
  plain: boolean;
  cause?: FailCause;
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
      {plain && <p className="mb-1 text-xs text-muted">{NOTICES[cause]}</p>}
      <Parts parts={parts} shown={shown} className={plain ? "font-mono text-xs" : ""} boxes={boxes} growing={growing} />
    </div>
  );
}
