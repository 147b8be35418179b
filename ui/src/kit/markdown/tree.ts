// Markdown text to the trees the page draws: the whole answer is parsed as one document (CommonMark with GFM's
// tables, task lists, strikethrough, autolinks and footnotes), exactly as react-markdown with remark-gfm and raw HTML
// skipped would, and cut after parsing into its top-level blocks, each a serialised HTML tree. The parser's time is
// not linear in its input for some shapes, so this runs in a worker (`parser.ts`) under a time limit; what
// reaches the page is bounded here: nesting and table cells.
import type { Element, ElementContent, Nodes as HastNodes, Root as HastRoot, RootContent } from "hast";
import type { Root as MdastRoot, RootContent as MdastContent } from "mdast";
import { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { boundMarkdown } from "./bound";

export const MARKDOWN_LIMITS = {
  // Elements nested deeper than this below an answer are shown as their source text. An outline of twelve levels
  // is 24 (a list and its item per level).
  treeDepth: 32,
  // A table drawing more cells than its source has characters (short rows are padded to the header's width) and
  // more than this is shown as a code block of its source: a table written out never has more cells than characters.
  tableCells: 2_000,
} as const;

const parser = unified().use(remarkParse).use(remarkGfm);
const toHast = unified().use(remarkRehype, { allowDangerousHtml: true });

interface Positioned {
  position?: { start: { offset?: number }; end: { offset?: number } };
}

// The URL attributes react-markdown passes through its URL transform (raw HTML is skipped, so only these occur).
const URL_PROPERTIES: Record<string, string> = { a: "href", img: "src" };

// Raw HTML is dropped and URLs pass react-markdown's default transform, as react-markdown does with `skipHtml`; a
// subtree nested past the limit becomes its source text and a table with too many cells a code block of its
// source. The walk keeps its own stack: no recursion on the tree's depth.
function boundTree(tree: HastRoot, source: string): void {
  const sourceOf = (node: Positioned) =>
    source.slice(node.position?.start.offset ?? 0, node.position?.end.offset ?? 0);
  const stack: [HastRoot | Element, number][] = [[tree, 0]];
  while (stack.length > 0) {
    const [node, depth] = stack.pop()!;
    const children = node.children as (RootContent | ElementContent | { type: "raw" })[];
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type === "raw") {
        children.splice(i--, 1);
        continue;
      }
      if (child.type !== "element") continue;
      const property = URL_PROPERTIES[child.tagName];
      if (property && property in child.properties)
        child.properties[property] = defaultUrlTransform(String(child.properties[property] ?? ""));
      if (child.tagName === "table") {
        const text = sourceOf(child);
        const cells = countCells(child);
        if (cells > MARKDOWN_LIMITS.tableCells && cells > text.length) {
          children[i] = codeBlock(text);
          continue;
        }
      }
      if (depth + 1 >= MARKDOWN_LIMITS.treeDepth && child.children.length > 0) {
        children[i] = { type: "text", value: sourceOf(child) };
        continue;
      }
      stack.push([child, depth + 1]);
    }
  }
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

// One top-level node as the page receives it: without source positions, as JSON (cheap to send and to compare).
function serialise(node: HastNodes): string {
  return JSON.stringify(node, (key, value) => (key === "position" ? undefined : value));
}

function hastBlocks(mdast: MdastRoot, source: string): string[] {
  const hast = toHast.runSync(mdast) as HastRoot;
  boundTree(hast, source);
  return hast.children.map(serialise);
}

// The blocks of a whole text, parsed as one document.
export function markdownBlocks(whole: string): string[] {
  const text = boundMarkdown(whole);
  return hastBlocks(parser.parse(text), text);
}

// Moves the source offsets of a subtree parsed from `text.slice(by)` to the whole text's.
function shiftOffsets(nodes: MdastContent[], by: number): void {
  const stack: unknown[] = nodes.slice();
  while (stack.length > 0) {
    const node = stack.pop() as Positioned & { children?: unknown[] };
    if (node.position) {
      if (node.position.start.offset !== undefined) node.position.start.offset += by;
      if (node.position.end.offset !== undefined) node.position.end.offset += by;
    }
    // One at a time: spreading a long list of children passes the engine's limit on arguments.
    for (const child of node.children ?? []) stack.push(child);
  }
}

// A text parsed as it grows (an answer streaming). A new top-level block starts a fresh parse of the lines from
// it: CommonMark's blocks before it are closed and cannot change, so only the text from the last top-level block
// on is parsed again. Link and footnote definitions reach every block, before or after them, so a text whose
// definitions changed is parsed again whole, and `finish` parses the final text whole: its blocks are then exactly
// `markdownBlocks(text)`.
export class MarkdownDocument {
  private text = "";
  private tree: MdastRoot | null = null;
  private labels = "";

  update(whole: string): string[] {
    const text = boundMarkdown(whole);
    const tree = this.tree;
    if (tree === null || !text.startsWith(this.text) || tree.children.length === 0) return this.finish(whole);
    const last = tree.children[tree.children.length - 1];
    const start = last.position?.start.offset;
    if (start === undefined || this.labels !== "") return this.finish(whole);
    // From the start of its line: its indentation is part of how it parses.
    const from = text.lastIndexOf("\n", start - 1) + 1;
    const tail = parser.parse(text.slice(from));
    shiftOffsets(tail.children, from);
    const next: MdastRoot = { type: "root", children: [...tree.children.slice(0, -1), ...tail.children] };
    this.text = text;
    this.tree = next;
    this.labels = definitionLabels(tail);
    // Definitions in the new text may change the blocks before it: parse it whole then.
    if (this.labels !== "") return this.finish(whole);
    return hastBlocks(structuredClone(next), text);
  }

  finish(whole: string): string[] {
    const text = boundMarkdown(whole);
    const tree = parser.parse(text);
    this.text = text;
    this.tree = structuredClone(tree);
    this.labels = definitionLabels(tree);
    return hastBlocks(tree, text);
  }
}

// The labels of a tree's link and footnote definitions at any depth, or "" when it has none.
function definitionLabels(tree: MdastRoot): string {
  const labels: string[] = [];
  const stack: unknown[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop() as { type: string; identifier?: string; children?: unknown[] };
    if (node.type === "definition" || node.type === "footnoteDefinition") labels.push(node.type + ":" + node.identifier);
    for (const child of node.children ?? []) stack.push(child);
  }
  return labels.sort().join("\n");
}
