// A top-level block too large to draw in one task (a long code block, a table of thousands of rows, one giant list)
// is drawn in slices: the elements around its bulk stay as they are, and the children of the element that holds the
// bulk (table rows, list items, the lines of a code block) are handed over a slice at a time. Drawn whole, the slices
// are the same elements and text, in the same order, as the block drawn at once.
import type { Element, ElementContent, Nodes, Root, RootContent, Text } from "hast";

// The element standing for one slice in the block's tree (`Markdown` maps it to the slice's drawing).
export const SLICE_TAG = "pelko-slice";

export interface Slice {
  // What the slice draws: children of the element that holds the bulk.
  nodes: ElementContent[];
  // The slice's serialised content: a slice drawn before with the same content is not drawn again.
  key: string;
  // About the characters of the block's serialised tree the slice accounts for.
  weight: number;
}

export interface SlicedBlock {
  // The block with the bulk's children replaced by one `SLICE_TAG` element per slice (`data.slice`: its index).
  tree: Nodes;
  slices: Slice[];
  weight: number;
}

// Elements whose whitespace-only text children are not drawn (the renderer drops them as a browser would).
const TABLE_ELEMENTS = new Set(["table", "tbody", "thead", "tfoot", "tr"]);

// About the length of a node's serialised tree. The tree's depth is bounded before it reaches the page.
function weigh(node: Nodes, weights: Map<Nodes, number>): number {
  let weight = 40;
  if (node.type === "text" || node.type === "comment") weight += node.value.length;
  if (node.type === "element") weight += node.tagName.length + JSON.stringify(node.properties).length;
  if ("children" in node) for (const child of node.children) weight += weigh(child, weights);
  weights.set(node, weight);
  return weight;
}

// A long text in pieces of about `size` characters, cut after a line break where there is one, never inside a
// character.
export function textPieces(text: string, size: number): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + size);
    if (end < text.length) {
      const lineEnd = text.lastIndexOf("\n", end);
      if (lineEnd > at) end = lineEnd + 1;
      else {
        const space = text.lastIndexOf(" ", end);
        if (space > at) end = space + 1;
        else if (/[\uD800-\uDBFF]/.test(text[end - 1])) end--;
      }
    }
    pieces.push(text.slice(at, end));
    at = end;
  }
  return pieces;
}

// The block in slices of about `step` characters, or null when it is drawn at once (small enough, or no element
// in it holds its bulk in many children).
export function sliceBlock(block: Nodes, step: number): SlicedBlock | null {
  const weights = new Map<Nodes, number>();
  const total = weigh(block, weights);
  if (total <= step || block.type !== "element") return null;
  // The path from the block to the element holding its bulk: each step goes into the child that holds most of it.
  const path: Element[] = [block];
  for (;;) {
    const node = path[path.length - 1];
    let heaviest: ElementContent | null = null;
    for (const child of node.children) if (!heaviest || weights.get(child)! > weights.get(heaviest)!) heaviest = child;
    if (heaviest === null) return null;
    if (heaviest.type !== "element" || weights.get(heaviest)! * 2 < weights.get(node)! || heaviest.children.length === 0) break;
    path.push(heaviest);
  }
  const holder = path[path.length - 1];
  const pieces: ElementContent[] = [];
  for (const child of holder.children) {
    if (child.type === "text" && TABLE_ELEMENTS.has(holder.tagName) && child.value.trim() === "") continue;
    if (child.type === "text" && child.value.length > step)
      for (const value of textPieces(child.value, step)) pieces.push({ type: "text", value } satisfies Text);
    else pieces.push(child);
  }
  const slices: Slice[] = [];
  let current: ElementContent[] = [];
  let weight = 0;
  const close = () => {
    if (current.length > 0) slices.push({ nodes: current, key: JSON.stringify(current), weight });
    current = [];
    weight = 0;
  };
  for (const piece of pieces) {
    const pieceWeight = piece.type === "text" ? 40 + piece.value.length : (weights.get(piece) ?? weigh(piece, weights));
    if (current.length > 0 && weight + pieceWeight > step) close();
    current.push(piece);
    weight += pieceWeight;
  }
  close();
  if (slices.length < 2) return null;
  // The path copied, its last element holding the slices' stand-ins.
  let tree: Element = {
    ...holder,
    children: slices.map((_, index) => ({
      type: "element",
      tagName: SLICE_TAG,
      properties: {},
      children: [],
      data: { slice: index } as Element["data"],
    })),
  };
  for (let i = path.length - 2; i >= 0; i--) {
    const parent = path[i];
    const below = path[i + 1];
    tree = { ...parent, children: parent.children.map((child) => (child === below ? tree : child)) };
  }
  return { tree, slices, weight: total };
}

// The whole text of an element as drawn, its slices included.
export function hastText(node: Nodes | Root | RootContent | undefined, slices?: Slice[]): string {
  if (!node) return "";
  if (node.type === "text") return node.value;
  if (node.type === "element" && node.tagName === SLICE_TAG && slices) {
    const slice = slices[(node.data as { slice?: number } | undefined)?.slice ?? -1];
    return slice ? slice.nodes.map((child) => hastText(child, slices)).join("") : "";
  }
  if ("children" in node) return node.children.map((child) => hastText(child, slices)).join("");
  return "";
}
