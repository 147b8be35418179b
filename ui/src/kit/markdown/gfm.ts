// The page's Markdown parser: markdown-it's CommonMark with GitHub's extensions as GitHub reads them. Tables are
// markdown-it's own and footnotes its footnote plugin's (the section at the end is built with the trees,
// `hast.ts`); strikethrough with one or two tildes and task list items are read here, as GitHub reads them
// (markdown-it's own strikethrough takes only two). The parser's time is linear in its input; what it cannot bound by
// itself is how deep containers nest (each quote, list and footnote is parsed by calling the parser again, so a line of
// thousands of "> " would run out of stack): a container past `CONTAINER_NESTING` is not opened, and its marker is
// read as the text it is.
import markdownIt from "markdown-it";
import type { MarkdownIt, StateBlock, StateCore, StateInline, Token } from "markdown-it";
import footnote from "markdown-it-footnote";
import { normalizeUri } from "micromark-util-sanitize-uri";
import { gfmAutolinks } from "./autolink";

// Nesting of containers, a quote counting 1 and a list 2 (its list and item elements): 32 quotes, 16 lists.
export const CONTAINER_NESTING = 32;
// Inline constructs nested in one another (links in images in links…), and the parser's own stop for blocks, which
// containers never reach: past it markdown-it leaves inline text as it is and drops the rest of a block.
const PARSER_NESTING = 100;

type BlockRule = (state: StateBlock, startLine: number, endLine: number, silent: boolean) => boolean;

// A container rule that opens nothing past the nesting limit.
function capped(md: MarkdownIt, name: string, weight: number): void {
  const rule = md.block.ruler.__rules__.find((entry: { name: string }) => entry.name === name);
  if (!rule) throw new Error(`no block rule ${name}`);
  const open = rule.fn as BlockRule;
  md.block.ruler.at(name, ((state, startLine, endLine, silent) =>
    state.level + weight <= CONTAINER_NESTING && open(state, startLine, endLine, silent)) as BlockRule, { alt: rule.alt });
}

// Tildes as GitHub reads them: a run of one or two is a delimiter (left-flanking opens, right-flanking closes, as
// for "*"), closed only by a run of the same length; a longer run is text. Each length is its own marker for
// markdown-it's pairing.
const ONE_TILDE = 0x7e;
const TWO_TILDES = 0x7e7e;

function tildes(state: StateInline, silent: boolean): boolean {
  if (silent || state.src.charCodeAt(state.pos) !== 0x7e) return false;
  const scanned = state.scanDelims(state.pos, true);
  const token = state.push("text", "", 0);
  token.content = state.src.slice(state.pos, state.pos + scanned.length);
  if (scanned.length <= 2)
    state.delimiters.push({
      marker: scanned.length === 1 ? ONE_TILDE : TWO_TILDES,
      length: 0,
      token: state.tokens.length - 1,
      end: -1,
      open: scanned.can_open,
      close: scanned.can_close,
    });
  state.pos += scanned.length;
  return true;
}

function strikethrough(state: StateInline): boolean {
  const pair = (delimiters: StateInline["delimiters"]) => {
    for (const opener of delimiters) {
      if ((opener.marker !== ONE_TILDE && opener.marker !== TWO_TILDES) || opener.end < 0) continue;
      const closer = delimiters[opener.end];
      const open = state.tokens[opener.token];
      open.type = "s_open";
      open.tag = "del";
      open.nesting = 1;
      open.markup = open.content;
      open.content = "";
      const close = state.tokens[closer.token];
      close.type = "s_close";
      close.tag = "del";
      close.nesting = -1;
      close.markup = close.content;
      close.content = "";
    }
  };
  pair(state.delimiters);
  for (const meta of state.tokens_meta) if (meta?.delimiters) pair(meta.delimiters);
  return false;
}

// A task list item: its first paragraph starts with "[ ]", "[x]" or "[X]" followed by a line's end, or by blanks
// and more text. The mark is taken out of the text with the blank after it; the item's `meta.checked` says which.
const TASK = /^\[([ \t\nxX])\](?=\n|[ \t]+[^ \t])/;

function taskItems(state: StateCore): void {
  const tokens = state.tokens;
  for (let i = 0; i + 2 < tokens.length; i++) {
    if (tokens[i].type !== "list_item_open" || tokens[i + 1].type !== "paragraph_open") continue;
    const inline = tokens[i + 2];
    const mark = TASK.exec(inline.content);
    const children = inline.children;
    const head = children?.[0];
    if (!mark || !children || !head || head.type !== "text" || !head.content.startsWith(mark[0])) continue;
    tokens[i].meta = { ...tokens[i].meta, checked: mark[1] === "x" || mark[1] === "X" };
    head.content = head.content.slice(3);
    if (head.content === "" && children[1]?.type === "softbreak") children.splice(0, 2);
    else {
      head.content = head.content.slice(1);
      if (head.content === "") children.shift();
    }
  }
}

function gfm(md: MarkdownIt): void {
  md.enable(["table"]);
  md.use(footnote);
  // Footnotes written inline ("^[…]") are not GitHub's; the section at the end is built with the trees.
  md.inline.ruler.disable(["footnote_inline"]);
  md.core.ruler.disable(["footnote_tail"]);
  md.inline.ruler.before("emphasis", "gfm_strikethrough", tildes);
  md.inline.ruler2.after("balance_pairs", "gfm_strikethrough", strikethrough);
  md.core.ruler.after("inline", "gfm_task_items", taskItems);
  gfmAutolinks(md);
  capped(md, "blockquote", 1);
  capped(md, "list", 2);
  capped(md, "footnote_def", 2);
  // Every destination is kept as written (percent-encoded as GitHub does): which ones the page follows is decided
  // where links are drawn, and a link it does not follow still shows its text.
  md.validateLink = () => true;
  md.normalizeLink = (url: string) => normalizeUri(url);
  md.normalizeLinkText = (text: string) => text;
}

export function gfmParser(): MarkdownIt {
  return markdownIt("commonmark", { html: true, maxNesting: PARSER_NESTING }).use(gfm);
}

export type { Token };
