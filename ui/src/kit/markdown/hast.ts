// markdown-it's tokens as the HTML trees the page draws, element for element and text for text what
// remark-rehype makes of the same Markdown read by remark-gfm: the line breaks between blocks, tight list items
// without their paragraphs, task list items, table cells padded to the header, GitHub's footnote section, and
// addresses in text made links as GitHub does. Raw HTML becomes a `raw` node, which the caller drops. One pass over
// the tokens with a stack of the elements open: no recursion on the tree's depth.
import type { Element, ElementContent, Properties, Text } from "hast";
import { normalizeUri } from "micromark-util-sanitize-uri";
import type { Token } from "./gfm";

export interface Raw {
  type: "raw";
  value: string;
}
export type Node = ElementContent | Raw;

// A block element's source lines (`map`: from its first line to the line after its last, in the text parsed), kept
// under a symbol: serialised, the element leaves it out (a weak map of them cost the collector a third of the time).
export interface Lines {
  start: number;
  end: number;
}
export const LINES = Symbol("lines");
export type WithLines = Element & { [LINES]?: Lines };

const text = (value: string): Text => ({ type: "text", value });
const element = (tagName: string, properties: Properties = {}, children: ElementContent[] = []): Element => ({
  type: "element",
  tagName,
  properties,
  children,
});
const isElement = (node: Node | undefined, tagName: string): node is Element =>
  node !== undefined && node.type === "element" && node.tagName === tagName;

// The line break between blocks: one node for all of them (nothing changes it; a table of 100,000 rows has 300,000).
const LINE_BREAK: Text = Object.freeze(text("\n")) as Text;

// Nodes joined by line breaks, and around them when `loose`.
function wrap(nodes: Node[], loose: boolean): Node[] {
  const result: Node[] = [];
  if (loose) result.push(LINE_BREAK);
  for (let i = 0; i < nodes.length; i++) {
    if (i > 0) result.push(LINE_BREAK);
    result.push(nodes[i]);
  }
  if (loose && nodes.length > 0) result.push(LINE_BREAK);
  return result;
}

const BLOCK_TAGS: Record<string, string> = {
  paragraph_open: "p",
  blockquote_open: "blockquote",
  bullet_list_open: "ul",
  ordered_list_open: "ol",
  list_item_open: "li",
  table_open: "table",
  thead_open: "thead",
  tbody_open: "tbody",
  tr_open: "tr",
  th_open: "th",
  td_open: "td",
};

interface Frame {
  token: Token;
  element: Element;
  results: Node[];
  // A list item: whether a paragraph of its own is not hidden (its list is loose).
  loose: boolean;
}

// The HTML trees of one document's tokens. `blocks` gives the top-level nodes (not yet joined by line breaks);
// `footer` the footnote section, once all of them are done.
export class HastBuilder {
  // Footnotes: definitions by label (the first of a label), the order of first reference, references per label.
  private readonly definitions = new Map<string, [number, number]>();
  private readonly order: string[] = [];
  private readonly counts = new Map<string, number>();

  // `unescape`: the parser's reading of escapes and character references (in a fence's info string).
  constructor(
    private readonly tokens: Token[],
    private readonly unescape: (text: string) => string,
  ) {}

  blocks(): Node[] {
    return this.range(0, this.tokens.length);
  }

  // The nodes of the tokens from `from` to `to` (a whole number of blocks).
  private range(from: number, to: number): Node[] {
    const tokens = this.tokens;
    const root: Frame = { token: tokens[from], element: element("root"), results: [], loose: false };
    const stack: Frame[] = [root];
    for (let i = from; i < to; i++) {
      const token = tokens[i];
      const top = stack[stack.length - 1];
      if (token.type === "footnote_reference_open") {
        // A definition: drawn in the section at the end, where it is first referenced.
        let depth = 1;
        let end = i + 1;
        for (; end < to && depth > 0; end++) {
          if (tokens[end].type === "footnote_reference_open") depth++;
          else if (tokens[end].type === "footnote_reference_close") depth--;
        }
        const id = String((token.meta as { label: string }).label).toUpperCase();
        if (!this.definitions.has(id)) this.definitions.set(id, [i + 1, end - 1]);
        i = end - 1;
        continue;
      }
      const tag = BLOCK_TAGS[token.type];
      if (tag !== undefined) {
        stack.push({ token, element: element(tag), results: [], loose: false });
        continue;
      }
      if (token.type === "heading_open") {
        stack.push({ token, element: element(token.tag), results: [], loose: false });
        continue;
      }
      if (token.nesting === -1) {
        const frame = stack.pop()!;
        const parent = stack[stack.length - 1];
        const done = this.close(frame, parent);
        if (done) {
          if (frame.token.map) (done as WithLines)[LINES] = { start: frame.token.map[0], end: frame.token.map[1] };
          parent.results.push(done);
        }
        continue;
      }
      switch (token.type) {
        case "inline":
          for (const node of this.inline(token.children ?? [])) top.results.push(node);
          break;
        case "fence":
        case "code_block": {
          const language = token.type === "fence" && token.info ? this.unescape(token.info).trim().split(/\s+/) : [];
          const properties: Properties = language.length > 0 && language[0] ? { className: ["language-" + language[0]] } : {};
          // Its lines, each ending in a line break (the last one too, at the end of the text).
          let value = token.type === "code_block" && token.content === "\n" ? "" : token.content;
          if (value !== "" && !value.endsWith("\n")) value += "\n";
          const pre = element("pre", {}, [element("code", properties, [text(value)])]);
          if (token.map) (pre as WithLines)[LINES] = { start: token.map[0], end: token.map[1] };
          top.results.push(pre);
          break;
        }
        case "hr":
          top.results.push(element("hr"));
          break;
        case "html_block":
          top.results.push({ type: "raw", value: token.content });
          break;
      }
    }
    return root.results;
  }

  // A block element once its children are in.
  private close(frame: Frame, parent: Frame): Element | null {
    const { element: result, results, token } = frame;
    switch (result.tagName) {
      case "p":
        result.children = results as ElementContent[];
        if (parent.element.tagName === "li" && !token.hidden) parent.loose = true;
        return result;
      case "li":
        return listItem(frame);
      case "ul":
      case "ol": {
        const start = token.attrGet("start");
        if (result.tagName === "ol" && start !== null && Number(start) !== 1) result.properties.start = Number(start);
        if (results.some((child) => isElement(child, "li") && (child.properties.className as string[] | undefined)?.includes("task-list-item")))
          result.properties.className = ["contains-task-list"];
        result.children = wrap(results, true) as ElementContent[];
        return result;
      }
      case "th":
      case "td": {
        const align = /text-align:(\w+)/.exec(String(token.attrGet("style") ?? ""));
        if (align) result.properties.align = align[1];
        result.children = results as ElementContent[];
        return result;
      }
      default:
        // Quotes and the parts of a table: their children on lines of their own; headings as they are.
        result.children = (/^h\d$/.test(result.tagName) ? results : wrap(results, true)) as ElementContent[];
        return result;
    }
  }

  // An inline token's children as phrasing content. Text runs are gathered (line breaks in them) and given their
  // addresses as links, outside links.
  private inline(tokens: Token[]): Node[] {
    const root: { element: Element | null; children: Node[] } = { element: null, children: [] };
    const stack = [root];
    let pending = "";
    let inLink = 0;
    const flush = () => {
      if (pending === "") return;
      const children = stack[stack.length - 1].children;
      if (inLink > 0) children.push(text(pending));
      else for (const node of autolinkLiterals(pending)) children.push(node);
      pending = "";
    };
    const push = (node: Node) => {
      flush();
      stack[stack.length - 1].children.push(node);
    };
    for (const token of tokens) {
      switch (token.type) {
        case "text":
        case "text_special":
          pending += token.content;
          break;
        case "softbreak":
          pending += "\n";
          break;
        case "hardbreak":
          push(element("br"));
          pending = "\n";
          break;
        case "code_inline":
          push(element("code", {}, [text(token.content)]));
          break;
        case "html_inline":
          push({ type: "raw", value: token.content });
          break;
        case "image": {
          const properties: Properties = { src: String(token.attrGet("src") ?? ""), alt: plainText(token.children ?? []) };
          const title = token.attrGet("title");
          if (title !== null) properties.title = String(title);
          push(element("img", properties));
          break;
        }
        case "footnote_ref":
          push(this.footnoteReference(String((token.meta as { label: string }).label)));
          break;
        case "link_open":
        case "em_open":
        case "strong_open":
        case "s_open": {
          flush();
          let properties: Properties = {};
          if (token.type === "link_open") {
            inLink++;
            properties = { href: String(token.attrGet("href") ?? "") };
            const title = token.attrGet("title");
            if (title !== null) properties.title = String(title);
          }
          const tag = token.type === "link_open" ? "a" : token.type === "em_open" ? "em" : token.type === "strong_open" ? "strong" : "del";
          stack.push({ element: element(tag, properties), children: [] });
          break;
        }
        case "link_close":
        case "em_close":
        case "strong_close":
        case "s_close": {
          flush();
          if (token.type === "link_close") inLink--;
          const frame = stack.pop()!;
          frame.element!.children = frame.children as ElementContent[];
          stack[stack.length - 1].children.push(frame.element!);
          break;
        }
      }
    }
    flush();
    return root.children;
  }

  private footnoteReference(label: string): Element {
    const id = label.toUpperCase();
    const safeId = normalizeUri(id.toLowerCase());
    let count = this.counts.get(id);
    let counter: number;
    if (count === undefined) {
      count = 0;
      this.order.push(id);
      counter = this.order.length;
    } else counter = this.order.indexOf(id) + 1;
    count += 1;
    this.counts.set(id, count);
    const link = element(
      "a",
      {
        href: "#user-content-fn-" + safeId,
        id: "user-content-fnref-" + safeId + (count > 1 ? "-" + count : ""),
        dataFootnoteRef: true,
        ariaDescribedBy: ["footnote-label"],
      },
      [text(String(counter))],
    );
    return element("sup", {}, [link]);
  }

  // The footnote section: each definition referenced, in the order of first reference (those referenced only from
  // other definitions after), with links back to its references. Null when none is referenced.
  footer(): Element | null {
    const contents: Node[][] = [];
    for (let index = 0; index < this.order.length; index++) {
      const definition = this.definitions.get(this.order[index]);
      if (definition) contents[index] = this.range(definition[0], definition[1]);
    }
    const items: Node[] = [];
    for (let index = 0; index < this.order.length; index++) {
      const id = this.order[index];
      const definition = this.definitions.get(id);
      if (!definition) continue;
      const content = contents[index];
      const safeId = normalizeUri(id.toLowerCase());
      const backReferences: ElementContent[] = [];
      const counts = this.counts.get(id) ?? 0;
      for (let again = 1; again <= counts; again++) {
        if (backReferences.length > 0) backReferences.push(text(" "));
        const children: ElementContent[] = [text("↩")];
        if (again > 1) children.push(element("sup", {}, [text(String(again))]));
        backReferences.push(
          element(
            "a",
            {
              href: "#user-content-fnref-" + safeId + (again > 1 ? "-" + again : ""),
              dataFootnoteBackref: "",
              ariaLabel: "Back to reference " + (index + 1) + (again > 1 ? "-" + again : ""),
              className: ["data-footnote-backref"],
            },
            children,
          ),
        );
      }
      const tail = content[content.length - 1];
      if (isElement(tail, "p")) {
        const last = tail.children[tail.children.length - 1];
        if (last && last.type === "text") last.value += " ";
        else tail.children.push(text(" "));
        tail.children.push(...backReferences);
      } else content.push(...backReferences);
      items.push(element("li", { id: "user-content-fn-" + safeId }, wrap(content, true) as ElementContent[]));
    }
    if (items.length === 0) return null;
    return element("section", { dataFootnotes: true, className: ["footnotes"] }, [
      element("h2", { className: ["sr-only"], id: "footnote-label" }, [text("Footnotes")]),
      LINE_BREAK,
      element("ol", {}, wrap(items, true) as ElementContent[]),
      LINE_BREAK,
    ]);
  }
}

// A list item: a tight one's paragraphs are their text, a task item starts with its box.
function listItem(frame: Frame): Element {
  const { element: result, results, token } = frame;
  const loose = frame.loose;
  const checked = (token.meta as { checked?: boolean } | null)?.checked;
  if (typeof checked === "boolean") {
    let paragraph = results[0];
    if (!isElement(paragraph, "p")) {
      paragraph = element("p");
      results.unshift(paragraph);
    }
    if (paragraph.children.length > 0) paragraph.children.unshift(text(" "));
    paragraph.children.unshift(element("input", { type: "checkbox", checked, disabled: true }));
    result.properties.className = ["task-list-item"];
  }
  const children: Node[] = [];
  for (let index = 0; index < results.length; index++) {
    const child = results[index];
    if (loose || index !== 0 || !isElement(child, "p")) children.push(LINE_BREAK);
    if (isElement(child, "p") && !loose) for (const node of child.children) children.push(node);
    else children.push(child);
  }
  const tail = results[results.length - 1];
  if (tail && (loose || !isElement(tail, "p"))) children.push(LINE_BREAK);
  result.children = children as ElementContent[];
  return result;
}

// The text of an image's description: its text and code, with the descriptions of images in it.
function plainText(tokens: Token[]): string {
  let out = "";
  for (const token of tokens) {
    if (token.type === "softbreak") out += "\n";
    else if (token.type === "image") out += plainText(token.children ?? []);
    else if (token.type === "text" || token.type === "text_special" || token.type === "code_inline" || token.type === "html_inline")
      out += token.content;
  }
  return out;
}

// Addresses in text as links, as GitHub finds them: "http(s)://" and "www." addresses (ending before a "<"), then
// e-mail addresses in the text the first left ("mailto:" and "xmpp:" before one stay text, as GitHub reads them).
const PUNCTUATION = /[\p{P}\p{S}]/u;
const WHITESPACE = /\s/;

type Found = (match: RegExpExecArray) => Node | Node[] | false;

const link = (url: string, value: string): Element => element("a", { href: normalizeUri(url) }, [text(value)]);

function previous(match: RegExpExecArray): boolean {
  if (match.index === 0) return true;
  const before = match.input.charAt(match.index - 1);
  return WHITESPACE.test(before) || PUNCTUATION.test(before);
}

function isCorrectDomain(domain: string): boolean {
  const parts = domain.split(".");
  const bad = (part: string | undefined) => part !== undefined && part !== "" && (/_/.test(part) || !/[\dA-Za-z]/.test(part));
  return !(parts.length < 2 || bad(parts[parts.length - 1]) || bad(parts[parts.length - 2]));
}

const count = (value: string, character: string) => value.split(character).length - 1;

function splitUrl(whole: string): [string, string | undefined] {
  let index = whole.length;
  while (index > 0 && `!"&'),.:;<>?]}`.includes(whole.charAt(index - 1))) index--;
  if (index === whole.length) return [whole, undefined];
  let trail = whole.slice(index);
  let url = whole.slice(0, index);
  let closing = trail.indexOf(")");
  const opening = count(url, "(");
  let closed = count(url, ")");
  while (closing !== -1 && opening > closed) {
    url += trail.slice(0, closing + 1);
    trail = trail.slice(closing + 1);
    closing = trail.indexOf(")");
    closed++;
  }
  return [url, trail];
}

const findUrl: Found = (match) => {
  if (!previous(match)) return false;
  let [, protocol, domain] = match;
  // An address ends before a "<" (the text after it is the rest of the match).
  const path = match[3].split("<")[0];
  let prefix = "";
  if (/^w/i.test(protocol)) {
    domain = protocol + domain;
    protocol = "";
    prefix = "http://";
  }
  if (PUNCTUATION.test(domain.charAt(0)) || !isCorrectDomain(domain)) return false;
  const [url, trail] = splitUrl(domain + path);
  const result = link(prefix + protocol + url, protocol + url);
  const rest = (trail ?? "") + match[3].slice(path.length);
  return rest ? [result, text(rest)] : result;
};

const findEmail: Found = ([, atext, label]) => (/[\d\-_]$/.test(label) ? false : link("mailto:" + atext + "@" + label, atext + "@" + label));

const FINDERS: [RegExp, Found][] = [
  [/(?<![\da-z])(https?:\/\/|www(?=\.))([\w-]*\.[\w\-.]*)([^\t\n\r ]*)/gi, findUrl],
  [/(?<![\w+\-.])([\w+\-.]+)@([\w-]+(?:\.[\w-]+)+)/g, findEmail],
];

export function autolinkLiterals(value: string): Node[] {
  // Every kind has a "." after its start: a text without one has none.
  if (!value.includes(".")) return [text(value)];
  let nodes: Node[] = [text(value)];
  for (const [find, found] of FINDERS) {
    const next: Node[] = [];
    for (const node of nodes) {
      if (node.type !== "text") {
        next.push(node);
        continue;
      }
      let start = 0;
      let changed = false;
      find.lastIndex = 0;
      let match = find.exec(node.value);
      while (match) {
        const result = found(match);
        if (result === false) find.lastIndex = match.index + 1;
        else {
          if (start !== match.index) next.push(text(node.value.slice(start, match.index)));
          if (Array.isArray(result)) next.push(...result);
          else next.push(result);
          start = match.index + match[0].length;
          changed = true;
        }
        match = find.exec(node.value);
      }
      if (!changed) next.push(node);
      else if (start < node.value.length) next.push(text(node.value.slice(start)));
    }
    nodes = next;
  }
  return nodes;
}
