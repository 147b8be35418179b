// The terminal's pure parts: the command history, the bounded line list and the texts of a run's end.

export type TerminalStream = "stdout" | "stderr" | "meta";

export interface TerminalLine {
  // Unique within the page, so the view can key rows while old lines fall off the front.
  id: number;
  stream: TerminalStream;
  text: string;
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

// Each new line is appended after keeping the last `keep` lines, so the list never holds more than `keep` + 1.
export function appendLines(lines: readonly TerminalLine[], added: readonly TerminalLine[], keep: number): TerminalLine[] {
  if (added.length === 0) return lines.slice(-keep);
  const all = lines.concat(added);
  return all.length > keep + 1 ? all.slice(all.length - keep - 1) : all;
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
  key: number;
  stream: TerminalStream;
  text: string;
}

// Runs of output lines of one stream drawn as one block of text (a few elements instead of hundreds, so a command
// printing fast never makes each frame rebuild the whole list); meta lines stand alone. A blank last line keeps its
// height.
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
    if (!head || l.stream !== head.stream || l.stream === "meta") close();
    if (!head) head = l;
    run.push(l.text);
  }
  close();
  return blocks;
}
