import { diffLines } from "diff";

// The rows of a line diff, bounded so that no file can hold the page's only thread: past a size the diff is not
// computed at all, and a diff that needs more than a few dozen milliseconds gives way to a plain view (the lines
// both texts share at the start and the end, and everything between as removed, then added).

export type LineEnding = "lf" | "crlf" | "none";

export interface LineRow {
  kind: "line";
  change: "add" | "del" | "same";
  oldNo: number | null;
  newNo: number | null;
  text: string;
  // How the line ended: a line is compared with its ending, so "a\r\n" and "a\n" differ.
  eol: LineEnding;
}

export interface GapRow {
  kind: "gap";
  count: number;
}

export type DiffRow = LineRow | GapRow;

export interface DiffResult {
  rows: LineRow[];
  added: number;
  removed: number;
  // "exact": a shortest line diff; "plain": the line-by-line diff was given up; "too-large": nothing computed.
  mode: "exact" | "plain" | "too-large";
}

export interface DiffLimits {
  maxChars: number;
  maxLines: number;
  // Milliseconds the line diff may take before the plain view is shown instead.
  timeout: number;
  maxEditLength: number;
}

export const DIFF_LIMITS: DiffLimits = { maxChars: 4_000_000, maxLines: 60_000, timeout: 30, maxEditLength: 5_000 };

export const COLLAPSE_OVER = 40;
export const CONTEXT = 3;

// The lines of a text, each with its ending ("\n" or "\r\n"); the last one may have none.
export function splitLines(text: string): string[] {
  if (text === "") return [];
  const out: string[] = [];
  let start = 0;
  for (;;) {
    const nl = text.indexOf("\n", start);
    if (nl < 0) {
      if (start < text.length) out.push(text.slice(start));
      return out;
    }
    out.push(text.slice(start, nl + 1));
    start = nl + 1;
  }
}

function row(change: LineRow["change"], oldNo: number | null, newNo: number | null, line: string): LineRow {
  let eol: LineEnding = "none";
  let text = line;
  if (text.endsWith("\r\n")) {
    eol = "crlf";
    text = text.slice(0, -2);
  } else if (text.endsWith("\n")) {
    eol = "lf";
    text = text.slice(0, -1);
  }
  return { kind: "line", change, oldNo, newNo, text, eol };
}

class RowBuilder {
  rows: LineRow[] = [];
  added = 0;
  removed = 0;
  private oldNo = 1;
  private newNo = 1;

  push(change: LineRow["change"], lines: readonly string[]): void {
    for (const l of lines) {
      if (change === "add") {
        this.rows.push(row("add", null, this.newNo++, l));
        this.added += 1;
      } else if (change === "del") {
        this.rows.push(row("del", this.oldNo++, null, l));
        this.removed += 1;
      } else {
        this.rows.push(row("same", this.oldNo++, this.newNo++, l));
      }
    }
  }

  result(mode: DiffResult["mode"]): DiffResult {
    return { rows: this.rows, added: this.added, removed: this.removed, mode };
  }
}

function lineCount(text: string): number {
  let n = text.length > 0 && !text.endsWith("\n") ? 1 : 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) n += 1;
  return n;
}

// The rows of the line diff of two texts (null counts as empty).
export function diffRows(before: string | null, after: string | null, limits: DiffLimits = DIFF_LIMITS): DiffResult {
  const a = before ?? "";
  const b = after ?? "";
  const out = new RowBuilder();
  if (a.length + b.length > limits.maxChars || lineCount(a) + lineCount(b) > limits.maxLines) {
    return out.result("too-large");
  }
  const x = splitLines(a);
  const y = splitLines(b);
  let head = 0;
  while (head < x.length && head < y.length && x[head] === y[head]) head += 1;
  let tail = 0;
  while (tail < x.length - head && tail < y.length - head && x[x.length - 1 - tail] === y[y.length - 1 - tail]) tail += 1;
  // Every line not shared by the two middles is one edit at least: when that alone is past the limit, the line
  // diff cannot succeed and is not tried.
  const unmatched = new Map<string, number>();
  for (let i = head; i < x.length - tail; i++) unmatched.set(x[i], (unmatched.get(x[i]) ?? 0) + 1);
  let shared = 0;
  for (let i = head; i < y.length - tail; i++) {
    const left = unmatched.get(y[i]) ?? 0;
    if (left > 0) {
      shared += 1;
      unmatched.set(y[i], left - 1);
    }
  }
  const fewestEdits = x.length + y.length - 2 * (head + tail) - 2 * shared;
  if (fewestEdits <= limits.maxEditLength) {
    const changes = diffLines(a, b, { timeout: limits.timeout, maxEditLength: limits.maxEditLength });
    if (changes) {
      for (const c of changes) out.push(c.added ? "add" : c.removed ? "del" : "same", splitLines(c.value));
      return out.result("exact");
    }
  }
  // Given up: shared lines at both ends, everything between removed then added.
  out.push("same", x.slice(0, head));
  out.push("del", x.slice(head, x.length - tail));
  out.push("add", y.slice(head, y.length - tail));
  out.push("same", x.slice(x.length - tail));
  return out.result("plain");
}

// With more than 40 rows and at least one change, keeps the rows within 3 of a changed row and turns every run
// of other rows into one gap row; otherwise every row.
export function collapseRows(rows: readonly LineRow[], context = CONTEXT, over = COLLAPSE_OVER): DiffRow[] {
  const n = rows.length;
  if (n <= over || !rows.some((r) => r.change !== "same")) return rows.slice();
  const keep = new Uint8Array(n);
  let last = -Infinity;
  for (let i = 0; i < n; i++) {
    if (rows[i].change !== "same") last = i;
    if (i - last <= context) keep[i] = 1;
  }
  let next = Infinity;
  for (let i = n - 1; i >= 0; i--) {
    if (rows[i].change !== "same") next = i;
    if (next - i <= context) keep[i] = 1;
  }
  const out: DiffRow[] = [];
  let hidden = 0;
  for (let i = 0; i < n; i++) {
    if (keep[i]) {
      if (hidden > 0) out.push({ kind: "gap", count: hidden });
      hidden = 0;
      out.push(rows[i]);
    } else {
      hidden += 1;
    }
  }
  if (hidden > 0) out.push({ kind: "gap", count: hidden });
  return out;
}
