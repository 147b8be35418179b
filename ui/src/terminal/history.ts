// The terminal's pure parts: the command history, the bounded line list and the texts of a run's end.

export type TerminalStream = "stdout" | "stderr" | "meta";

export interface TerminalLine {
  // Unique within the page, so the view can key rows while old lines fall off the front.
  id: number;
  stream: TerminalStream;
  text: string;
  // A meta line saying how many output lines of a flood went (`skippedText`).
  skipped?: number;
}

export function skippedText(count: number): string {
  return `… (đã bỏ qua ${count} dòng) …`;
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

// Each new line is appended after keeping the last `keep` lines, so the list never holds more than `keep` + 1; then
// the oldest lines go while the text is over `keepChars` (the newest line always stays). A flood's note of skipped
// lines, once in the list, stays in front of what is kept of its run and counts every line of the run that goes (it
// takes the place of one line); lines of earlier runs go silently, as all lines do in a run without a note.
export function appendLines(
  lines: readonly TerminalLine[],
  added: readonly TerminalLine[],
  keep: number,
  keepChars = KEEP_CHARS,
): TerminalLine[] {
  const all = added.length === 0 ? lines.slice(-keep) : lines.concat(added);
  let first = Math.max(0, all.length - keep - 1);
  let chars = 0;
  for (let i = all.length - 1; i >= first; i -= 1) {
    chars += all[i].text.length;
    if (chars > keepChars && i < all.length - 1) {
      first = i + 1;
      break;
    }
  }
  if (first === 0) return all;
  const isNote = (l: TerminalLine | undefined) => l?.skipped !== undefined;
  // Where the going lines of the last run begin: after its command line (or the end of the one before).
  let run = first;
  while (run > 0 && !(all[run - 1].stream === "meta" && !isNote(all[run - 1]))) run -= 1;
  let note = all.slice(run, first).findIndex(isNote);
  if (note >= 0) {
    note += run;
    if (all.length - first >= keep + 1 && first < all.length - 1) first += 1;
  } else if (isNote(all[first])) {
    note = first;
    first += 1;
  } else {
    return all.slice(first);
  }
  let skipped = 0;
  for (let i = run; i < first; i += 1) skipped += all[i].skipped ?? 1;
  return [{ ...all[note], text: skippedText(skipped), skipped }, ...all.slice(first)];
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
  // A part of a line longer than LONG_LINE_CHARS: drawn only when it comes near the view (see lineBlocks).
  part?: boolean;
}

// The longest line drawn in one block of its own text. A longer one (a flood of one endless line, which the native
// side sends in pieces of 64 KiB) is drawn in parts of this size, each a block that the engine lays out only when it
// comes near the view: laying out a quarter of a megabyte of unbroken text at once held the page for seconds,
// a new one with each gathering of output.
export const LONG_LINE_CHARS = 4 * 1024;

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

// Runs of output lines of one stream drawn as one block of text (a few elements instead of hundreds, so a command
// printing fast never makes each frame rebuild the whole list); meta lines stand alone, and so do the parts of a
// line longer than LONG_LINE_CHARS (each starts a new row, as each piece of such a line from the native side does).
// A blank last line keeps its height.
export function lineBlocks(lines: readonly TerminalLine[]): LineBlock[] {
  const blocks: LineBlock[] = [];
  let run: string[] = [];
  let head: TerminalLine | null = null;
  const close = () => {
    if (head) {
      const last = run[run.length - 1];
      if (last === "") run[run.length - 1] = "\u00a0";
      blocks.push({ key: head.id, stream: head.stream, text: run.join("\n") });
    }
    head = null;
    run = [];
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
    if (!head || l.stream !== head.stream || l.stream === "meta") close();
    if (!head) head = l;
    run.push(l.text);
  }
  close();
  return blocks;
}
