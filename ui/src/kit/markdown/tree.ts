// Markdown text to the trees the page draws: the whole answer is parsed as one document (CommonMark with GFM's
// tables, task lists, strikethrough, autolinks and footnotes) by markdown-it (`gfm.ts`), its tokens made into the
// HTML trees react-markdown with remark-gfm and raw HTML skipped would draw (`hast.ts`), and cut into its top-level
// blocks, each a serialised HTML tree. The parser's time is linear in its input; it still runs in a worker
// (`parser.ts`) under a time limit. What reaches the page is bounded here: nesting and table cells.
import type { Element, ElementContent, RootContent } from "hast";
import type { Env, MarkdownIt } from "markdown-it";
import { gfmParser, type Token } from "./gfm";
import { HastBuilder, LINES, type Node, type WithLines } from "./hast";

export const MARKDOWN_LIMITS = {
  // Elements nested deeper than this below an answer are shown as their source text. An outline of twelve levels
  // is 24 (a list and its item per level).
  treeDepth: 32,
  // A table drawing more cells than its source has characters (short rows are padded to the header's width) and
  // more than this is shown as a code block of its source: a table written out never has more cells than characters.
  tableCells: 2_000,
} as const;

const md: MarkdownIt = gfmParser();

// What the page says where it shows a part of an answer as its source instead of drawing it.
export const DEEP_NOTICE = "(Phần này lồng quá sâu nên được hiển thị dạng văn bản gốc.) ";
export const TABLE_NOTICE = "Bảng trên có nhiều ô hơn số ký tự của nó nên được hiển thị dạng văn bản gốc.";

// The URL attributes react-markdown passes through its URL transform (raw HTML is skipped, so only these occur).
const URL_PROPERTIES: Record<string, string> = { a: "href", img: "src" };

// react-markdown's default URL transform: a URL with a protocol other than these is emptied.
const SAFE_PROTOCOL = /^(https?|ircs?|mailto|xmpp)$/i;
export function urlTransform(value: string): string {
  const colon = value.indexOf(":");
  const questionMark = value.indexOf("?");
  const numberSign = value.indexOf("#");
  const slash = value.indexOf("/");
  if (
    colon === -1 ||
    (slash !== -1 && colon > slash) ||
    (questionMark !== -1 && colon > questionMark) ||
    (numberSign !== -1 && colon > numberSign) ||
    SAFE_PROTOCOL.test(value.slice(0, colon))
  )
    return value;
  return "";
}

// The text parsed, with where its lines start (found when first asked: only an element shown as its source needs it).
class Source {
  private starts: number[] | null = null;
  constructor(readonly text: string) {}

  // The offset where line `line` starts (the text's length past its last line).
  offset(line: number): number {
    if (this.starts === null) {
      this.starts = [0];
      for (let at = this.text.indexOf("\n"); at >= 0; at = this.text.indexOf("\n", at + 1)) this.starts.push(at + 1);
    }
    return line < this.starts.length ? this.starts[line] : this.text.length;
  }

  // A block element's source: its lines, from its first character to its last line's end.
  of(element: Element): string {
    const lines = (element as WithLines)[LINES];
    if (!lines) return textOf(element);
    const from = this.offset(lines.start);
    let start = from;
    while (this.text[start] === " " || this.text[start] === "\t") start++;
    return this.text.slice(start, this.offset(lines.end)).replace(/\n+$/, "");
  }
}

// The text of an element (an inline one has no source lines of its own).
function textOf(node: Element): string {
  let out = "";
  const stack: ElementContent[] = [node];
  while (stack.length > 0) {
    const at = stack.pop()!;
    if (at.type === "text") out += at.value;
    else if (at.type === "element") for (let i = at.children.length - 1; i >= 0; i--) stack.push(at.children[i]);
  }
  return out;
}

// URLs pass react-markdown's default transform; a subtree nested past the limit becomes its source text and a table
// with too many cells a code block of its source, each with a notice. The walk keeps its own stack: no recursion on
// the tree's depth.
function boundTree(nodes: Node[], source: Source): void {
  const stack: [Node[], number][] = [[nodes, 0]];
  while (stack.length > 0) {
    const [children, depth] = stack.pop()!;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type !== "element") continue;
      const property = URL_PROPERTIES[child.tagName];
      if (property && property in child.properties) child.properties[property] = urlTransform(String(child.properties[property] ?? ""));
      if (child.tagName === "table") {
        const cells = countCells(child);
        const text = cells > MARKDOWN_LIMITS.tableCells ? source.of(child) : "";
        if (cells > MARKDOWN_LIMITS.tableCells && cells > text.length) {
          children.splice(i, 1, codeBlock(text), { type: "text", value: "\n" }, notice("p", TABLE_NOTICE));
          i += 2;
          continue;
        }
      }
      if (depth + 1 >= MARKDOWN_LIMITS.treeDepth && child.children.length > 0) {
        children.splice(i, 1, notice("span", DEEP_NOTICE), { type: "text", value: source.of(child) });
        i++;
        continue;
      }
      stack.push([child.children, depth + 1]);
    }
  }
}

function notice(tagName: string, text: string): Element {
  return { type: "element", tagName, properties: { className: ["pelko-markdown-notice"] }, children: [{ type: "text", value: text }] };
}

function countCells(table: Element): number {
  let cells = 0;
  const stack: Element[] = [table];
  while (stack.length > 0) {
    const node = stack.pop()!;
    for (const child of node.children) {
      if (child.type !== "element") continue;
      if (child.tagName === "td" || child.tagName === "th") cells++;
      else stack.push(child);
    }
  }
  return cells;
}

function codeBlock(value: string): Element {
  return {
    type: "element",
    tagName: "pre",
    properties: {},
    children: [{ type: "element", tagName: "code", properties: {}, children: [{ type: "text", value: value + "\n" }] }],
  };
}

// One top-level node as the page receives it, as JSON (cheap to send and to compare); raw HTML is skipped (null).
const serialise = (node: Node | RootContent): string | null => (node.type === "raw" ? null : JSON.stringify(node));
const LINE_BREAK = serialise({ type: "text", value: "\n" })!;

// A text's parse: its top-level nodes serialised (null for raw HTML), the footnote section, where the line of its
// last top-level block starts (-1: none), and whether it defines links or footnotes.
interface Parse {
  nodes: (string | null)[];
  footer: string | null;
  last: number;
  definitions: boolean;
}

function parse(text: string): Parse {
  const env: Env & { footnotes?: unknown } = {};
  const tokens: Token[] = md.parse(text, env);
  const builder = new HastBuilder(tokens, md.utils.unescapeAll);
  const nodes = builder.blocks();
  const footer = builder.footer();
  const source = new Source(text);
  boundTree(nodes, source);
  const footerNodes: Node[] = footer ? [footer] : [];
  boundTree(footerNodes, source);
  let last = -1;
  for (let i = tokens.length - 1; i >= 0; i--) {
    const token = tokens[i];
    if (token.level === 0 && token.nesting !== -1 && token.map) {
      last = source.offset(token.map[0]);
      break;
    }
  }
  return {
    nodes: nodes.map(serialise),
    footer: footerNodes.length > 0 ? serialise(footerNodes[0]) : null,
    last,
    definitions: Object.keys(env.references ?? {}).length > 0 || env.footnotes !== undefined,
  };
}

// The blocks the page receives: the top-level nodes with line breaks between them, raw HTML left out, and the
// footnote section after a line break.
function blocksOf(nodes: (string | null)[], footer: string | null): string[] {
  const blocks: string[] = [];
  for (let i = 0; i < nodes.length; i++) {
    if (i > 0) blocks.push(LINE_BREAK);
    const node = nodes[i];
    if (node !== null) blocks.push(node);
  }
  if (footer !== null) blocks.push(LINE_BREAK, footer);
  return blocks;
}

// The blocks of a whole text, parsed as one document.
export function markdownBlocks(whole: string): string[] {
  return new MarkdownDocument().finish(whole);
}

// A text parsed as it grows (an answer streaming). A new top-level block starts a fresh parse of the lines from
// it: CommonMark's blocks before it are closed and cannot change, so only the text from the last top-level block
// on is parsed again. Link and footnote definitions reach every block, before or after them, so a text with
// definitions is parsed again whole, and `finish` parses the final text whole: its blocks are then exactly
// `markdownBlocks(text)`.
export class MarkdownDocument {
  private last: { text: string; nodes: (string | null)[]; from: number; definitions: boolean } | null = null;

  update(whole: string): string[] {
    const last = this.last;
    // Line ends other than "\n" are read as "\n" by the parser, which would move the lines counted here.
    if (last === null || last.from < 0 || last.definitions || !whole.startsWith(last.text) || /[\r\0]/.test(whole))
      return this.finish(whole);
    const tail = parse(whole.slice(last.from));
    if (tail.definitions) return this.finish(whole);
    const nodes = last.nodes.slice(0, -1);
    for (const node of tail.nodes) nodes.push(node);
    this.last = { text: whole, nodes, from: tail.last < 0 ? -1 : last.from + tail.last, definitions: false };
    return blocksOf(nodes, null);
  }

  finish(whole: string): string[] {
    const parsed = parse(whole);
    this.last = { text: whole, nodes: parsed.nodes, from: parsed.last, definitions: parsed.definitions };
    return blocksOf(parsed.nodes, parsed.footer);
  }
}
