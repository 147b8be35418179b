// What the Markdown parser is given at once. Text from an agent or a server is untrusted, and the parser's time grows
// faster than its input for some shapes (nested quotes and lists, nested brackets, runs of emphasis markers, long
// paragraphs, wide tables); cut into small pieces of bounded shape, every piece parses in bounded time, so a reply
// costs time in proportion to its length. A piece that cannot be bounded is shown as plain text.

export const MARKDOWN_LIMITS = {
  // Characters and lines of one piece.
  chars: 2_000,
  lines: 40,
  // A fenced code block parses in time linear in its length: it may be longer, up to this.
  codeChars: 24_000,
  // Containers (quotes, list items, indentation by two columns) one line may open.
  depth: 8,
  // Brackets ("[", "]") and emphasis markers ("*", "_", "~" outside code spans) in one piece.
  brackets: 64,
  delimiters: 256,
  // Nesting of the parsed tree below a piece past which a subtree is shown as its text, and the cells of a table.
  treeDepth: 24,
  tableCells: 2_000,
} as const;

export type MarkdownPiece =
  | { kind: "markdown"; text: string }
  // Shown as it stands: the piece passes a bound.
  | { kind: "plain"; text: string };

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// Splits Markdown text at blank lines that lie outside fenced code blocks. While an answer streams, every block
// but the last is finished and keeps its text, so only the growing last block needs parsing again.
export function splitMarkdownBlocks(text: string): string[] {
  return markdownBlocksFrom(text, 0).map(([, block]) => block);
}

// The blocks of `text` from `from` on (a place where a block starts: outside fenced code), each with its offset.
export function markdownBlocksFrom(text: string, from: number): [number, string][] {
  const blocks: [number, string][] = [];
  let fence: string | null = null;
  let start = from;
  let lineStart = from;
  while (lineStart <= text.length) {
    let lineEnd = text.indexOf("\n", lineStart);
    if (lineEnd < 0) lineEnd = text.length;
    const line = text.slice(lineStart, lineEnd);
    const marker = FENCE.exec(line);
    if (marker) {
      if (fence === null) fence = marker[1];
      else if (marker[1][0] === fence[0] && marker[1].length >= fence.length && line.trim() === marker[1]) fence = null;
    } else if (fence === null && line.trim() === "") {
      if (lineStart > start) blocks.push([start, text.slice(start, lineStart)]);
      start = lineEnd + 1;
    }
    if (lineEnd === text.length) break;
    lineStart = lineEnd + 1;
  }
  if (start < text.length) blocks.push([start, text.slice(start)]);
  return blocks.filter(([, block]) => block.trim() !== "");
}

// The containers a line opens: ">" quotes and list markers, each after up to three spaces, and its indentation
// counted as one level per two columns. An upper bound of the nesting the parser sees on that line.
export function lineDepth(line: string): number {
  let depth = 0;
  let at = 0;
  let indent = 0;
  for (;;) {
    let spaces = 0;
    while (at < line.length && (line[at] === " " || line[at] === "\t")) {
      spaces += line[at] === "\t" ? 4 : 1;
      at++;
    }
    indent += spaces;
    const ch = line[at];
    if (ch === ">") {
      depth++;
      at++;
      if (line[at] === " ") at++;
      continue;
    }
    if ((ch === "-" || ch === "*" || ch === "+") && (at + 1 >= line.length || line[at + 1] === " " || line[at + 1] === "\t")) {
      depth++;
      at += 2;
      continue;
    }
    let digits = at;
    while (digits < line.length && digits - at < 10 && line[digits] >= "0" && line[digits] <= "9") digits++;
    if (digits > at && (line[digits] === "." || line[digits] === ")") &&
        (digits + 1 >= line.length || line[digits + 1] === " " || line[digits + 1] === "\t")) {
      depth++;
      at = digits + 2;
      continue;
    }
    return depth + Math.floor(indent / 2);
  }
}

function count(text: string, chars: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) if (chars.includes(text[i])) n++;
  return n;
}

// A code span: a run of backticks, then everything up to the next run of exactly as many (a longer run does not
// close it, so what follows an unmatched opener still counts).
const CODE_SPAN = /(?<!`)(`+)(?!`)[\s\S]*?(?<!`)\1(?!`)/g;

// Whether one piece may go to the parser.
export function withinBounds(piece: string): boolean {
  if (piece.length > MARKDOWN_LIMITS.chars) return false;
  const lines = piece.split("\n");
  if (lines.length > MARKDOWN_LIMITS.lines + 1) return false;
  if (lines.some((line) => lineDepth(line) > MARKDOWN_LIMITS.depth)) return false;
  if (count(piece, "[]") > MARKDOWN_LIMITS.brackets) return false;
  return count(piece.replace(CODE_SPAN, ""), "*_~") <= MARKDOWN_LIMITS.delimiters;
}

// A block that is one fenced code block from its first line to its closing fence (or its end), or null.
function fencedCode(block: string): string | null {
  const first = FENCE.exec(block);
  if (!first) return null;
  const lines = block.replace(/\n$/, "").split("\n");
  for (let i = 1; i < lines.length; i++) {
    const marker = FENCE.exec(lines[i]);
    if (marker && marker[1][0] === first[1][0] && marker[1].length >= first[1].length && lines[i].trim() === marker[1])
      return i === lines.length - 1 ? block : null;
  }
  return block;
}

const DELIMITER_ROW = /^ {0,3}\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

function pieceOf(text: string): MarkdownPiece {
  if (withinBounds(text)) return { kind: "markdown", text };
  const code = fencedCode(text);
  const firstLine = text.slice(0, text.indexOf("\n") >>> 0);
  if (code !== null && code.length <= MARKDOWN_LIMITS.codeChars && lineDepth(firstLine) <= MARKDOWN_LIMITS.depth)
    return { kind: "markdown", text };
  return { kind: "plain", text };
}

// Cuts one block (no blank lines outside code) into pieces the parser may take: a block within the bounds is one
// piece; a longer one is cut before lines that start at the left margin (list items, quote lines, table rows,
// paragraph lines) and around fenced code, packed up to the bounds, a table's header repeated on each of its
// pieces. What cannot be cut small enough is plain text.
export function blockPieces(block: string): MarkdownPiece[] {
  if (withinBounds(block)) return [{ kind: "markdown", text: block }];
  const lines = block.split(/(?<=\n)/);
  // A table's header, repeated on its pieces when it is short (a long one leaves the rows plain).
  const tableHead =
    lines.length > 2 && lines[0].includes("|") && DELIMITER_ROW.test(lines[1].replace(/\n$/, "")) ? lines[0] + lines[1] : "";
  const header = tableHead.length <= MARKDOWN_LIMITS.chars / 4 ? tableHead : "";
  const pieces: MarkdownPiece[] = [];
  let current = "";
  let currentLines = 0;
  const flush = () => {
    if (current === "") return;
    pieces.push(pieceOf(pieces.length > 0 && header ? header + current : current));
    current = "";
    currentLines = 0;
  };
  let fence: string | null = null;
  for (const line of lines) {
    const bare = line.replace(/\n$/, "");
    const marker = FENCE.exec(bare);
    if (fence !== null) {
      current += line;
      if (marker && marker[1][0] === fence[0] && marker[1].length >= fence.length && bare.trim() === marker[1]) {
        fence = null;
        flush();
      }
      continue;
    }
    if (marker) {
      flush();
      fence = marker[1];
      current = line;
      continue;
    }
    const atMargin =
      bare.length > 0 && bare[0] !== " " && bare[0] !== "\t" && !DELIMITER_ROW.test(bare) && !/^(=+|-+)\s*$/.test(bare);
    const room = MARKDOWN_LIMITS.chars - header.length;
    if (atMargin && current !== "" && (current.length + line.length > room || currentLines >= MARKDOWN_LIMITS.lines - 2))
      flush();
    current += line;
    currentLines++;
  }
  flush();
  // Neighbouring plain pieces read as one.
  const merged: MarkdownPiece[] = [];
  for (const piece of pieces) {
    const last = merged[merged.length - 1];
    if (last && last.kind === "plain" && piece.kind === "plain") last.text += piece.text;
    else merged.push({ ...piece });
  }
  return merged;
}

// What drawing a piece costs, in characters of ordinary text, for the Markdown component's steps. The parser's and
// the page's time follows the elements a piece makes more than its characters: every short line may be one (a
// heading, a list item, a table row padded to its header's width), so a line weighs at least 75 characters and a
// step of 3,000 draws at most 40 lines of such a piece. Plain text is laid out in parts: its characters.
export const LINE_WEIGHT = 75;
export function drawWeight(piece: MarkdownPiece): number {
  if (piece.kind === "plain") return piece.text.length;
  let lines = 1;
  for (let at = piece.text.indexOf("\n"); at >= 0 && at < piece.text.length - 1; at = piece.text.indexOf("\n", at + 1)) lines++;
  return Math.max(piece.text.length, lines * LINE_WEIGHT);
}

// The pieces of a whole text. `whole`: a text within the bounds is one piece (link and footnote definitions then
// reach every block); otherwise the text is cut into blocks first, each cut as `blockPieces` does.
export function markdownPieces(text: string, whole: boolean): MarkdownPiece[] {
  if (whole && withinBounds(text)) return [{ kind: "markdown", text }];
  return splitMarkdownBlocks(text).flatMap(blockPieces);
}

// Plain text in parts of at most `size` characters, cut after a line break where there is one, so a long text is
// laid out as several elements rather than one.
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
