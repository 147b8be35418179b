// The terminal's pure parts: the command history, the bounded line list and the texts of a run's end.

export type TerminalStream = "stdout" | "stderr" | "meta";

export interface TerminalLine {
  // Unique within the page, so the view can key rows while old lines fall off the front.
  id: number;
  stream: TerminalStream;
  text: string;
  // The command line that starts a run ("> " + the command).
  command?: boolean;
  // A piece of a line longer than the native side sends at once (64 KiB): `more` when the line goes on in the
  // next piece of its stream, `cont` when this piece goes on from the one before.
  more?: boolean;
  cont?: boolean;
  // A meta line saying what of a run's output went (`skippedText`): output the native side did not send and lines
  // the view let go, one note per run, where they were.
  skipped?: Skipped;
  // The one line left of a run that went whole (its command line, with what of its output went beside it), and the
  // note counting the runs that went without a line of their own, before all the others.
  gone?: Skipped;
  runs?: number;
}

// What went: the lines that ended in it, its size in bytes (UTF-8, as the command wrote it), and whether pieces of a
// long line were among it (then a count of lines alone would not say how much went).
export interface Skipped {
  lines: number;
  bytes: number;
  pieces: boolean;
}

const NO_SKIP: Skipped = { lines: 0, bytes: 0, pieces: false };

function addSkipped(a: Skipped, b: Skipped): Skipped {
  return { lines: a.lines + b.lines, bytes: a.bytes + b.bytes, pieces: a.pieces || b.pieces };
}

// "512 byte", "64 KB", "3,2 MB": decimal units, one decimal below ten (cut, never rounded up).
export function sizeText(bytes: number): string {
  const units = ["KB", "MB", "GB"];
  if (bytes < 1000) return `${bytes} byte`;
  let value = bytes;
  let unit = "";
  for (const u of units) {
    value /= 1000;
    unit = u;
    if (value < 1000) break;
  }
  const shown = value < 10 ? Math.floor(value * 10) / 10 : Math.floor(value);
  return `${String(shown).replace(".", ",")} ${unit}`;
}

// The note of what went, in its own unit: lines, or the size when pieces of a long line went (a count of lines
// would call 64 KiB pieces of one line "dòng").
export function skippedText(skipped: Skipped): string {
  if (!skipped.pieces) return `… (đã bỏ qua ${skipped.lines} dòng) …`;
  if (skipped.lines === 0) return `… (đã bỏ qua ${sizeText(skipped.bytes)} của một dòng dài) …`;
  return `… (đã bỏ qua ${sizeText(skipped.bytes)} gồm ${skipped.lines} dòng) …`;
}

// The UTF-8 length of a text (a lone surrogate counts as the three bytes of its replacement character).
export function utf8Bytes(text: string): number {
  let n = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) n += 1;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 2;
        i += 1;
        continue;
      }
      n += 2;
    } else n += 2;
  }
  return n;
}

// What one output line adds to a note when it goes.
function skippedOf(line: TerminalLine): Skipped {
  return { lines: line.more ? 0 : 1, bytes: utf8Bytes(line.text), pieces: line.more === true || line.cont === true };
}

export const HISTORY_SIZE = 30;
// Lines kept when a command starts, and while output arrives.
export const KEEP_ON_START = 300;
export const KEEP_LINES = 600;
export const EXIT_STOPPED = -2;

// The command goes to the front; an equal older entry leaves; the 30 newest stay.
export function pushHistory(history: readonly string[], command: string): string[] {
  return [command, ...history.filter((h) => h !== command)].slice(0, HISTORY_SIZE);
}

export interface HistoryStep {
  position: number;
  text: string;
}

// ArrowUp moves one entry back (older), ArrowDown one entry forward; position −1 is "not browsing" and gives an
// empty input. Null when the key does nothing (no history, or ArrowDown while not browsing).
export function browseHistory(history: readonly string[], position: number, key: "up" | "down"): HistoryStep | null {
  if (key === "up") {
    if (history.length === 0) return null;
    const next = Math.min(history.length - 1, position + 1);
    return { position: next, text: history[next] };
  }
  if (position < 0) return null;
  const next = position - 1;
  return { position: next, text: next < 0 ? "" : (history[next] ?? "") };
}

// The text kept at most, in UTF-16 units: a few lines of 64 KiB (how the native side cuts an endless line) fill it,
// so a command printing one long line never makes the view lay out megabytes. Lines of ordinary length reach the
// line bound long before it.
export const KEEP_CHARS = 256 * 1024;
// The first lines of a run's output that stay when it floods (what the command said first), within this much text.
export const HEAD_LINES = 10;
export const HEAD_CHARS = 4 * 1024;

const isOutput = (l: TerminalLine) => l.stream !== "meta";

// A run's place in the list while it is bounded: from its command line (or the first line, for output that came
// without one) to the next command line. What goes is one stretch around its note (or where its note will be, after
// its head): the lines before the note first, newest first, then those after it, oldest first.
interface Span {
  start: number;
  end: number;
  note: number; // its note of what went, -1 when none
  head: number; // the end of its head: the first lines of its output, which stay
  at: number; // where the stretch that goes is: the note's place, else the end of the head
  to: number; // the end of the lines that may go: before the run's end line, and never the newest line
  back: number; // lines going before `at`
  cut: number; // lines going from `at` on (after the note when there is one)
  lines: number; // lines kept, its note counted
  chars: number;
  gone: TerminalLine | null; // the one line left of a run that went whole
  folded: boolean; // counted in the note of the runs that went before all the others
}

// The line left of a run that went whole: its command line with what of its output went beside it.
function goneLine(all: readonly TerminalLine[], span: Span): TerminalLine {
  const first = all[span.start];
  if (first.gone || first.runs) return first;
  let went = NO_SKIP;
  for (let i = first.command ? span.start + 1 : span.start; i < span.end; i += 1) {
    const l = all[i];
    if (l.skipped) went = addSkipped(went, l.skipped);
    else if (isOutput(l)) went = addSkipped(went, skippedOf(l));
  }
  const said = went.lines > 0 || went.bytes > 0 ? skippedText(went) : "";
  const text = first.command ? (said ? `${first.text} ${said}` : first.text) : skippedText(went);
  return { id: first.id, stream: "meta", text, command: first.command, gone: went };
}

// The note of runs that went without a line of their own (more runs than the bound has lines).
export function runsGoneText(runs: number): string {
  return `… (đã bỏ qua ${runs} lệnh trước đó) …`;
}

// Adds `added` to the list and bounds it to `keep` + 1 lines and `keepChars` characters (the newest line always
// stays). What goes is taken from the middle of a run's output: its command line, its first lines (HEAD_LINES), its
// end line and its last lines stay, and one note per run, where the lines went, counts them (with what the native
// side skipped there). The newest run, a flood, gives up its middle first, while it holds more than half the bound;
// then the earlier runs their middles, the largest first; then the newest run the rest of its middle. Only then do
// earlier runs go whole, oldest first, each leaving one line: its command with what of its output went. Past as many
// runs as the bound has lines, the oldest of those lines become one note counting the commands. So a flood never
// takes a command before it from the view without a word, and it keeps its command line, its start and its end.
export function appendLines(
  lines: readonly TerminalLine[],
  added: readonly TerminalLine[],
  keep: number,
  keepChars = KEEP_CHARS,
): TerminalLine[] {
  const all = withNotes(lines, added);
  let count = all.length;
  let chars = 0;
  for (const l of all) chars += l.text.length;
  const overLines = () => count > keep + 1;
  const over = () => overLines() || (chars > keepChars && count > 1);
  if (!over()) return all;

  const spans: Span[] = [];
  for (let i = 0; i < all.length; i += 1) {
    if (i === 0 || all[i].command) {
      spans.push({
        start: i,
        end: all.length,
        note: -1,
        head: 0,
        at: 0,
        to: 0,
        back: 0,
        cut: 0,
        lines: 0,
        chars: 0,
        gone: null,
        folded: false,
      });
      if (spans.length > 1) spans[spans.length - 2].end = i;
    }
    const span = spans[spans.length - 1];
    span.lines += 1;
    span.chars += all[i].text.length;
    if (all[i].skipped && span.note < 0) span.note = i;
  }
  for (const [n, span] of spans.entries()) {
    const body = all[span.start].command ? span.start + 1 : span.start;
    const stop = span.note >= 0 ? span.note : span.end;
    let head = body;
    let headChars = 0;
    while (head < stop && head - body < HEAD_LINES && isOutput(all[head])) {
      headChars += all[head].text.length;
      if (headChars > HEAD_CHARS) break;
      head += 1;
    }
    span.head = head;
    span.at = span.note >= 0 ? span.note : head;
    let to = span.end;
    if (to > span.at && !isOutput(all[to - 1])) to -= 1;
    if (n === spans.length - 1) to = Math.min(to, all.length - 1);
    span.to = Math.max(span.at, to);
  }

  const after = (span: Span) => (span.note >= 0 ? span.at + 1 : span.at);
  const droppable = (span: Span) => span.at - span.back > span.head || after(span) + span.cut < span.to;
  const drop = (span: Span) => {
    let l: TerminalLine;
    if (span.at - span.back > span.head) {
      span.back += 1;
      l = all[span.at - span.back];
    } else {
      l = all[after(span) + span.cut];
      span.cut += 1;
    }
    const noted = span.note < 0 && span.back + span.cut === 1 ? 1 : 0;
    count += noted - 1;
    span.lines += noted - 1;
    chars -= l.text.length;
    span.chars -= l.text.length;
  };
  // What is over decides which run is the largest: its lines, or its text.
  const size = (span: Span) => (overLines() ? span.lines : span.chars);
  const last = spans[spans.length - 1];
  const earlier = spans.slice(0, -1);
  const alone = spans.length === 1;
  while (over() && droppable(last) && (alone || last.lines > keep / 2 || last.chars > keepChars / 2)) drop(last);
  // The largest run gives lines until it is no larger than the next largest, and so on.
  while (over()) {
    let largest: Span | null = null;
    let next = -1;
    for (const span of earlier) {
      if (!droppable(span)) continue;
      if (largest === null || size(span) > size(largest)) {
        if (largest !== null) next = Math.max(next, size(largest));
        largest = span;
      } else next = Math.max(next, size(span));
    }
    if (largest === null) break;
    do drop(largest);
    while (over() && droppable(largest) && size(largest) > next);
  }
  while (over() && droppable(last)) drop(last);
  for (const span of earlier) {
    if (!over()) break;
    if (span.lines <= 1) continue;
    span.gone = goneLine(all, span);
    count -= span.lines - 1;
    chars -= span.chars - span.gone.text.length;
  }
  // One note for the oldest runs, each of which is down to one line.
  let runs = 0;
  let noteChars = 0;
  for (const span of earlier) {
    if (!over()) break;
    const first = span.gone ?? all[span.start];
    if (runs > 0) count -= 1;
    runs += first.runs ?? 1;
    const text = runsGoneText(runs);
    chars += text.length - noteChars - first.text.length;
    noteChars = text.length;
    span.folded = true;
  }

  const out: TerminalLine[] = [];
  if (runs > 0) {
    const first = spans.find((s) => s.folded)!;
    out.push({ id: all[first.start].id, stream: "meta", text: runsGoneText(runs), runs });
  }
  for (const span of spans) {
    if (span.folded) continue;
    if (span.gone) {
      out.push(span.gone);
      continue;
    }
    if (span.back + span.cut === 0) {
      for (let i = span.start; i < span.end; i += 1) out.push(all[i]);
      continue;
    }
    const first = span.at - span.back;
    const rest = after(span) + span.cut;
    for (let i = span.start; i < first; i += 1) out.push(all[i]);
    let skipped = NO_SKIP;
    for (let i = first; i < rest; i += 1) skipped = addSkipped(skipped, all[i].skipped ?? skippedOf(all[i]));
    out.push({ id: all[first].id, stream: "meta", text: skippedText(skipped), skipped });
    for (let i = rest; i < span.end; i += 1) out.push(all[i]);
  }
  return out;
}

// The list with `added` after it. A note of what the native side skipped, in a run that has a note already, takes
// the lines after that note into it (they lie between the two gaps), so a run keeps one note where its output went.
function withNotes(lines: readonly TerminalLine[], added: readonly TerminalLine[]): TerminalLine[] {
  const out = lines.slice();
  if (added.length === 0) return out;
  let note = -1;
  for (let i = out.length - 1; i >= 0; i -= 1) {
    if (out[i].skipped) {
      note = i;
      break;
    }
    if (out[i].command) break;
  }
  for (const l of added) {
    if (l.command) note = -1;
    if (!l.skipped) {
      out.push(l);
      continue;
    }
    if (note < 0) {
      out.push(l);
      note = out.length - 1;
      continue;
    }
    const first = out[note];
    let skipped = addSkipped(first.skipped ?? NO_SKIP, l.skipped);
    for (let i = note + 1; i < out.length; i += 1) skipped = addSkipped(skipped, skippedOf(out[i]));
    out.length = note;
    out.push({ id: first.id, stream: "meta", text: skippedText(skipped), skipped });
  }
  return out;
}

// Output that is not text (a binary file printed to the terminal: bytes that are not UTF-8, which reach the page as
// U+FFFD, or zero bytes) is shown as the text it holds: printable ASCII as it is, everything else as "·". Drawn as
// decoded, its bytes make thousands of different characters of every script, each sending the engine looking for a
// font that has it, and a screenful of them held the page for seconds. A line without such bytes is shown as it is.
const NOT_TEXT = /[\u0000\ufffd]/;
const NOT_PRINTABLE_ASCII = /[^\t\x20-\x7e]/g;
export const BINARY_MARK = "·";

export function shownText(text: string): string {
  return NOT_TEXT.test(text) ? text.replace(NOT_PRINTABLE_ASCII, BINARY_MARK) : text;
}

// The meta line that ends a run.
export function doneText(exitCode: number): string {
  return exitCode === EXIT_STOPPED ? "⏹ Đã dừng lệnh." : `— Kết thúc với mã ${exitCode}`;
}

// A "done" payload's exit code: a number, −1 when absent or not a number.
export function exitCodeOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : -1;
}

export interface LineBlock {
  key: number | string;
  stream: TerminalStream;
  text: string;
  // A part of a line longer than LONG_LINE_CHARS (see lineBlocks).
  part?: boolean;
}

// The longest text drawn in one block. A longer line (a flood of one endless line, which the native side sends in
// pieces of 64 KiB) is drawn in parts of this size, and a run of lines in blocks of at most this much text: the view
// lays out only the blocks near it, and laying out a quarter of a megabyte of text at once (a few hundred lines of
// a binary file, or one endless line) held the page for seconds, a new one with each gathering of output.
export const LONG_LINE_CHARS = 4 * 1024;
// A run's blocks also start at every line whose id is a multiple of this, so that the blocks of lines that stay keep
// their text and key while the lines before them go.
export const BLOCK_ANCHOR = 32;

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

// Runs of output lines of one stream drawn as blocks of text (a few elements instead of hundreds, so a command
// printing fast never makes each frame rebuild the whole list), each of whole lines and at most LONG_LINE_CHARS of
// text (a longer line alone), starting anew at every BLOCK_ANCHOR-th line; meta lines stand alone, and so do the
// parts of a line longer than LONG_LINE_CHARS (each starts a new row, as each piece of such a line from the native
// side does). A blank last line of a block keeps its height.
export function lineBlocks(lines: readonly TerminalLine[]): LineBlock[] {
  const blocks: LineBlock[] = [];
  let run: string[] = [];
  let size = 0;
  let head: TerminalLine | null = null;
  const close = () => {
    if (head) {
      const last = run[run.length - 1];
      if (last === "") run[run.length - 1] = "\u00a0";
      blocks.push({ key: head.id, stream: head.stream, text: run.join("\n") });
    }
    head = null;
    run = [];
    size = 0;
  };
  for (const l of lines) {
    if (l.text.length > LONG_LINE_CHARS) {
      close();
      for (let at = 0, n = 0; at < l.text.length; n += 1) {
        let end = Math.min(l.text.length, at + LONG_LINE_CHARS);
        // Never between the two halves of a character outside the basic plane.
        if (end < l.text.length && isHighSurrogate(l.text.charCodeAt(end - 1))) end -= 1;
        blocks.push({ key: `${l.id}.${n}`, stream: l.stream, text: l.text.slice(at, end), part: true });
        at = end;
      }
      continue;
    }
    if (
      !head ||
      l.stream !== head.stream ||
      l.stream === "meta" ||
      l.id % BLOCK_ANCHOR === 0 ||
      size + 1 + l.text.length > LONG_LINE_CHARS
    )
      close();
    if (!head) head = l;
    size += (run.length > 0 ? 1 : 0) + l.text.length;
    run.push(l.text);
  }
  close();
  return blocks;
}

// The rows a block's text takes at `rowChars` characters a row: each line at least one.
export function blockRows(text: string, rowChars: number): number {
  let rows = 0;
  for (let at = 0; ; ) {
    const end = text.indexOf("\n", at);
    const length = (end < 0 ? text.length : end) - at;
    rows += Math.max(1, Math.ceil(length / rowChars));
    if (end < 0) return rows;
    at = end + 1;
  }
}
