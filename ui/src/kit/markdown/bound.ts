// Cuts what would cost the Markdown parser more than linear time before it sees the text. The parser's worst cases
// are shapes no answer written for a reader has: markers of nested containers in a row on one line, a paragraph in a
// quote or list item going on for hundreds of lines without its marker, thousands of brackets or emphasis markers in
// one paragraph, a table drawing far more cells than its text has characters. Each is cut where it passes a limit
// that is itself past what the page draws (`MARKDOWN_LIMITS`) or far past what an ordinary answer has, and what is
// past the cut is shown as its source text (its punctuation escaped) or, for a table, as a code block of its source,
// as the page shows those already. A text within every limit is returned as it is, character for character.
//
// One pass over the lines, keeping only counts: a fenced code block (the parser's cost there is linear) is passed
// over whole; a run of lines between blank lines is a "segment", the most a paragraph can span.

export const BOUND_LIMITS = {
  // Nesting opened by one line's container markers (a quote counts 1, a list item or footnote definition 2: its list
  // and item elements), past which the page shows source text anyway (`MARKDOWN_LIMITS.treeDepth`).
  lineNesting: 32,
  // Lines of a paragraph inside a quote or list item that go on without the container's marker ("lazy" lines): each
  // costs the parser time in the number of the ones before it.
  lazyLines: 100,
  // Inline markers in one segment (brackets, runs of emphasis markers, backtick runs, angle brackets): the parser
  // looks back over the segment for each one in its worst cases.
  inlineMarkers: 600,
  // Of those, brackets opened and not yet closed, and closing brackets with none open.
  openBrackets: 32,
  unmatchedBrackets: 100,
  // A run of emphasis markers longer than this would nest past the page's depth if it were matched.
  delimiterRun: 64,
  // A table drawing more cells than this and than its source has characters is drawn as a code block of its source.
  tableCells: 2_000,
} as const;

// Source text as a code block: fenced with more backticks than any run of them inside.
function codeBlock(lines: string[]): string[] {
  let longest = 0;
  for (const line of lines) for (const run of line.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  const fence = "`".repeat(Math.max(3, longest + 1));
  return [fence, ...lines, fence];
}

const FENCE = /^(`{3,}|~{3,})/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

interface Prefix {
  // Where the line's content starts after its container markers, and the nesting the markers open.
  end: number;
  nesting: number;
  quotes: number;
  // Where the marker that passed `lineNesting` starts, if one did.
  cut: number | null;
  // Whether the line starts with a container marker (quote, list item, footnote definition), and with a list item
  // or footnote definition (a paragraph of its own).
  container: boolean;
  item: boolean;
}

// Reads a line's container markers: quotes (">"), list items ("-", "+", "*", "1." or "1)" followed by a blank) and
// footnote definitions ("[^a]:"), each after at most three spaces. `floor`: the content column of the list item the
// line is indented into (counted from the line's start), whose spaces do not count among the three.
function readPrefix(line: string, floor = 0): Prefix {
  const prefix: Prefix = { end: 0, nesting: 0, quotes: 0, cut: null, container: false, item: false };
  if (THEMATIC_BREAK.test(line)) return prefix;
  let at = 0;
  for (;;) {
    let from = at;
    while (from < floor && line[from] === " ") from++;
    let spaces = 0;
    while (spaces < 4 && line[from + spaces] === " ") spaces++;
    if (spaces === 4) break;
    const start = from + spaces;
    let next = -1;
    let weight = 0;
    const c = line[start];
    if (c === ">") {
      next = start + 1;
      if (line[next] === " ") next++;
      weight = 1;
      prefix.quotes++;
    } else if ((c === "-" || c === "+" || c === "*") && (line[start + 1] === " " || line[start + 1] === "\t")) {
      if (THEMATIC_BREAK.test(line.slice(start))) break;
      next = start + 2;
      weight = 2;
    } else if (c !== undefined && c >= "0" && c <= "9") {
      let digits = start;
      while (digits < start + 9 && line[digits] >= "0" && line[digits] <= "9") digits++;
      const mark = line[digits];
      if ((mark === "." || mark === ")") && (line[digits + 1] === " " || line[digits + 1] === "\t")) {
        next = digits + 2;
        weight = 2;
      }
    } else if (c === "[" && line[start + 1] === "^") {
      const close = line.indexOf("]:", start + 2);
      if (close > start + 2 && close - start < 1000 && !/[\s\]]/.test(line.slice(start + 2, close))) {
        next = close + 2;
        weight = 2;
      }
    }
    if (next < 0) break;
    prefix.container = true;
    prefix.item ||= weight === 2;
    if (prefix.nesting + weight > BOUND_LIMITS.lineNesting) {
      prefix.cut = start;
      break;
    }
    prefix.nesting += weight;
    at = next;
  }
  prefix.end = at;
  return prefix;
}

const isBlank = (line: string) => /^[ \t]*\r?$/.test(line);

// Whether a line (from its first character) opens a block that ends a paragraph rather than going on with it, so
// that at a lesser indentation it ends the list items before it: a heading, a fence, a thematic break, HTML.
const interrupts = (text: string) => /^(?:#{1,6}(?:[ \t]|$)|`{3,}|~{3,}|<)/.test(text) || THEMATIC_BREAK.test(text);

// How many spaces a line starts with, after `from`.
function indentAt(line: string, from: number): number {
  let n = 0;
  while (line[from + n] === " ") n++;
  return n;
}

// The inline state of a segment: its markers, the brackets opened and not closed, the closing brackets with none
// open.
interface Inline {
  markers: number;
  open: number;
  unmatched: number;
}

const overLimit = (inline: Inline) =>
  inline.markers > BOUND_LIMITS.inlineMarkers ||
  inline.open > BOUND_LIMITS.openBrackets ||
  inline.unmatched > BOUND_LIMITS.unmatchedBrackets;

// Reads a line's content (from `from`) into the segment's inline state. A run of emphasis markers longer than
// `delimiterRun` (matched, it would nest past the page's depth) is escaped where it stands. Returns the line, and
// where a limit was passed, if one was.
function readInline(line: string, from: number, inline: Inline): { line: string; cut: number | null } {
  let out: string | null = null;
  let copied = 0;
  for (let i = from; i < line.length; i++) {
    const c = line[i];
    const start = i;
    if (c === "\\") {
      i++;
      continue;
    }
    if (c === "[") {
      inline.markers++;
      inline.open++;
    } else if (c === "]") {
      inline.markers++;
      if (inline.open > 0) inline.open--;
      else inline.unmatched++;
    } else if (c === "<") {
      inline.markers++;
    } else if (c === "*" || c === "_" || c === "~" || c === "`") {
      let end = i + 1;
      while (line[end] === c) end++;
      inline.markers++;
      if (c !== "`" && end - i > BOUND_LIMITS.delimiterRun) {
        out = (out ?? "") + line.slice(copied, i) + line.slice(i, end).replace(/./g, "\\$&");
        copied = end;
      }
      i = end - 1;
    } else {
      continue;
    }
    if (overLimit(inline)) return { line: (out ?? "") + line.slice(copied), cut: (out ?? "").length + start - copied };
  }
  return { line: out === null ? line : out + line.slice(copied), cut: null };
}

// The text with every construct past the limits cut (see above); the text itself when none is.
export function boundMarkdown(text: string): string {
  const lines = text.split("\n");
  const out: string[] = [];
  let changed = false;

  // The fence open, if any: its character, length, and the content column and quote depth it was opened at.
  let fence: { char: string; length: number; column: number; quotes: number } | null = null;
  // The segment: its inline markers so far, whether it began in a container, its lazy lines, the cut (escape the
  // rest of the segment), and where a table began in `out` with its columns.
  let inline: Inline = { markers: 0, open: 0, unmatched: 0 };
  let inContainer = false;
  let lazy = 0;
  let table: { at: number; columns: number; rows: number; chars: number } | null = null;
  // Lists nested by indentation: the content column of each open item, counted after the quote markers of a depth of
  // `itemsQuotes` (another depth starts afresh), and whether the line before was blank (a line of text at a lesser
  // indentation ends the items only then, or where it cannot go on a paragraph; before, it may be a lazy line).
  const items: number[] = [];
  let itemsQuotes = 0;
  let afterBlank = false;

  // Ends the paragraph at a cut: what comes before it stays, the rest of its line and of the segment become a code
  // block of their source. Returns the index of the segment's last line.
  const cutRest = (before: string, rest: string, index: number): number => {
    let end = index + 1;
    while (end < lines.length && !isBlank(lines[end])) end++;
    if (!isBlank(before)) {
      // Cut short, a line that opened no fence may look like one: its fence characters are escaped.
      const start = readPrefix(before).end;
      const at = start + indentAt(before, start);
      out.push(FENCE.test(before.slice(at)) ? before.slice(0, at) + "\\" + before.slice(at) : before);
    }
    out.push("", ...codeBlock([rest, ...lines.slice(index + 1, end)]));
    changed = true;
    endSegment();
    return end - 1;
  };

  const endSegment = () => {
    inline = { markers: 0, open: 0, unmatched: 0 };
    inContainer = false;
    lazy = 0;
    table = null;
  };

  for (let index = 0; index < lines.length; index++) {
    let line = lines[index];
    if (fence !== null) {
      const prefix = readQuotes(line);
      const content = line.slice(prefix.end);
      if (prefix.quotes < fence.quotes || (!isBlank(content) && indentAt(content, 0) < fence.column)) {
        fence = null; // ended with its container; the line is read as any other
      } else {
        const close = content.trimStart().match(FENCE);
        if (close && close[1][0] === fence.char && close[1].length >= fence.length && isBlank(content.trimStart().slice(close[1].length)))
          fence = null;
        out.push(line);
        continue;
      }
    }
    if (isBlank(line)) {
      endSegment();
      afterBlank = true;
      out.push(line);
      continue;
    }
    const quoted = readQuotes(line);
    if (quoted.quotes !== itemsQuotes) {
      items.length = 0;
      itemsQuotes = quoted.quotes;
    }
    const body = line.slice(quoted.end);
    if (body[0] === " " || /^[-+*0-9]/.test(body)) {
      // An item's marker at its indentation: a child of the items whose content column it reaches (4 spaces past
      // the innermost one's is code in it, not a list).
      const indent = indentAt(body, 0);
      const marker = /^(?:[-+*]|[0-9]{1,9}[.)])(?:[ \t]|$)/.exec(body.slice(indent));
      const innermost = items.length > 0 ? items[items.length - 1] : 0;
      if (marker && indent < innermost + 4 && !THEMATIC_BREAK.test(body)) {
        while (items.length > 0 && items[items.length - 1] > indent) items.pop();
        items.push(indent + marker[0].length + (marker[0].endsWith(" ") || marker[0].endsWith("\t") ? 0 : 1));
        if (items.length * 2 > BOUND_LIMITS.lineNesting) {
          // Lists nested past the page's depth: the rest of the segment is its source text.
          items.length = 0;
          index = cutRest("", line, index);
          continue;
        }
      } else if (!marker && (afterBlank || interrupts(body.slice(indent)))) {
        while (items.length > 0 && items[items.length - 1] > indent) items.pop();
      }
    } else if (afterBlank || interrupts(body)) {
      items.length = 0;
    }
    afterBlank = false;
    const prefix = readPrefix(line, quoted.end + (items.findLast((c) => c <= indentAt(body, 0)) ?? 0));
    if (prefix.cut !== null) {
      // Containers past the page's depth: the rest of the segment is its source text.
      index = cutRest(line.slice(0, prefix.cut), line.slice(prefix.cut), index);
      continue;
    }
    const content = line.slice(prefix.end);
    if (isBlank(content)) {
      // A quote's blank line (">"): its paragraph ends there, the quote goes on.
      afterBlank = true;
      inline = { markers: 0, open: 0, unmatched: 0 };
      lazy = 0;
      table = null;
      out.push(line);
      continue;
    }
    const opened = content.trimStart().match(FENCE);
    if (opened && indentAt(content, 0) < 4 && !(opened[1][0] === "`" && content.trimStart().slice(opened[1].length).includes("`"))) {
      // Its content column: that of the item whose marker is on this line, else of the innermost item the line is
      // indented into (a line indented less ends the item, and the fence with it).
      const indent = indentAt(content, 0);
      const column = prefix.item ? prefix.end - lastQuoteEnd(line, prefix) : items.findLast((c) => c <= indent) ?? 0;
      fence = { char: opened[1][0], length: opened[1].length, column, quotes: prefix.quotes };
      endSegment();
      out.push(line);
      continue;
    }

    // A paragraph going on lazily inside a container: past the limit, a blank line ends it and its containers. A line
    // indented into a list item is in it as much as one with a marker.
    if (prefix.container || (items.length > 0 && indentAt(content, 0) >= items[0])) {
      // A list item or footnote is a paragraph of its own (a quote's line may go on with the one before).
      if (prefix.item) inline = { markers: 0, open: 0, unmatched: 0 };
      inContainer = true;
      lazy = 0;
    } else if (inContainer && indentAt(line, 0) < 4) {
      if (++lazy > BOUND_LIMITS.lazyLines) {
        out.push("");
        changed = true;
        endSegment();
      }
    }

    // A table drawing more cells than its source has characters.
    if (table === null && index > 0 && out.length > 0 && !prefix.container && DELIMITER_ROW.test(line) && line.includes("|") && out[out.length - 1].includes("|")) {
      const columns = line.split("|").filter((cell) => /-/.test(cell)).length;
      const header = out[out.length - 1];
      table = { at: out.length - 1, columns, rows: 1, chars: header.length + line.length + 2 };
      out.push(line);
      continue;
    }
    if (table !== null) {
      table.rows++;
      table.chars += line.length + 1;
      if (table.columns * table.rows > BOUND_LIMITS.tableCells && table.columns * table.rows > table.chars) {
        // Drawn as a code block of its source: the table's lines so far and the rest of the segment.
        let end = index + 1;
        while (end < lines.length && !isBlank(lines[end])) end++;
        const source = [...out.slice(table.at), ...lines.slice(index, end)];
        out.length = table.at;
        out.push(...codeBlock(source));
        changed = true;
        index = end - 1;
        endSegment();
        continue;
      }
      out.push(line);
      continue;
    }

    // Inline markers past a limit: the paragraph ends there and the rest of the segment is its source text.
    const read = THEMATIC_BREAK.test(content) ? { line, cut: null } : readInline(line, prefix.end, inline);
    changed ||= read.line !== line;
    line = read.line;
    if (read.cut !== null) {
      index = cutRest(line.slice(0, read.cut), line.slice(read.cut), index);
      continue;
    }
    out.push(line);
  }
  return changed ? out.join("\n") : text;
}

// A line's quote markers only (inside a fence, list markers are code).
function readQuotes(line: string): { end: number; quotes: number } {
  let at = 0;
  let quotes = 0;
  for (;;) {
    const spaces = indentAt(line, at);
    if (spaces >= 4 || line[at + spaces] !== ">") break;
    at += spaces + 1;
    if (line[at] === " ") at++;
    quotes++;
  }
  return { end: at, quotes };
}

// The content column of a line's list markers, counted from the end of its quote markers.
function lastQuoteEnd(line: string, prefix: Prefix): number {
  return prefix.quotes === 0 ? 0 : readQuotes(line).end;
}
