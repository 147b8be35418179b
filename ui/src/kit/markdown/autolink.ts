// Addresses written in text ("www.example.com", "https://example.com/a_b") read as GitHub reads them: while the text
// is parsed, before emphasis and the rest, so an address keeps its "_", "*" and "~" (the ones that end it, like a
// closing ".", are left after it). E-mail addresses, and addresses the parse leaves in text, are found after
// parsing (`hast.ts`). markdown-it's text rule takes a run of letters at once, so it is replaced by one that also
// stops where an address may start: an "h" or "w" after a character that may come before one.
import type { MarkdownIt, StateInline } from "markdown-it";

const PUNCTUATION = /[\p{P}\p{S}]/u;
const WHITESPACE = /\s/;

const isSpaceOrEnd = (c: string) => c === "" || c === " " || c === "\t" || c === "\n" || c === "\r";
const isWhitespace = (c: string) => c === "" || isSpaceOrEnd(c) || WHITESPACE.test(c);
const isAsciiAlpha = (c: string) => (c >= "a" && c <= "z") || (c >= "A" && c <= "Z");

// What may come before "www." and before "http(s)://".
const beforeWww = (c: string) => c === "" || c === "(" || c === "*" || c === "_" || c === "[" || c === "]" || c === "~" || isSpaceOrEnd(c);
const beforeProtocol = (c: string) => !isAsciiAlpha(c);

// The text being parsed, read up to `max` (past it: "", as at its end). A scan for trailing punctuation that failed
// at `failedUntil` fails from every punctuation mark before that too: remembered, so a long run is read once.
class Reader {
  failedUntil = -1;
  constructor(
    readonly src: string,
    readonly max: number,
  ) {}

  at(i: number): string {
    return i < this.max ? this.src.charAt(i) : "";
  }

  // Whether what starts at `at` is punctuation that ends an address: trailing marks up to a blank, "<" or the end.
  trail(at: number): boolean {
    if (at < this.failedUntil) return false;
    for (let i = at; ; ) {
      const c = this.at(i);
      if (c !== "" && `!"'),*.:;?_~`.includes(c)) {
        i++;
        continue;
      }
      if (c === "&") {
        // A character reference ("&amp;") is trailing too.
        let j = i + 1;
        while (isAsciiAlpha(this.at(j))) j++;
        if (j > i + 1 && this.at(j) === ";") {
          i = j + 1;
          continue;
        }
      } else if (c === "]") {
        const next = this.at(i + 1);
        if (next === "(" || next === "[" || isWhitespace(next)) return true;
        i++;
        continue;
      } else if (c === "<" || isWhitespace(c)) return true;
      this.failedUntil = i;
      return false;
    }
  }

  // The end of a domain starting at `at`, or -1: letters, digits, "-" and other non-punctuation, with "." and "_"
  // between them, no "_" in its last two parts.
  domain(at: number): number {
    let underscoreInLast = false;
    let underscoreInLastButOne = false;
    let seen = false;
    let i = at;
    for (;;) {
      const c = this.at(i);
      if (c === "." || c === "_") {
        if (this.trail(i)) break;
        if (c === "_") underscoreInLast = true;
        else {
          underscoreInLastButOne = underscoreInLast;
          underscoreInLast = false;
        }
        i++;
        continue;
      }
      if (isWhitespace(c) || (c !== "-" && PUNCTUATION.test(c))) break;
      seen = true;
      i++;
    }
    return underscoreInLast || underscoreInLastButOne || !seen ? -1 : i;
  }

  // The end of an address's path starting at `at`: up to a blank or the punctuation that ends it (a ")" ends it
  // only with none open).
  path(at: number): number {
    let open = 0;
    let closed = 0;
    let i = at;
    for (;;) {
      const c = this.at(i);
      if (c === "(") {
        open++;
        i++;
        continue;
      }
      if (c === ")" && closed < open) {
        closed++;
        i++;
        continue;
      }
      if (c !== "" && `!"&'),*.:;<?]_~`.includes(c)) {
        if (this.trail(i)) return i;
        if (c === ")") closed++;
        i++;
        continue;
      }
      if (isWhitespace(c)) return i;
      i++;
    }
  }

  // The address starting at `at`: its end and the URL it links to, or null.
  address(at: number): { end: number; url: string } | null {
    const before = at > 0 ? this.src.charAt(at - 1) : "";
    const head = this.src.slice(at, Math.min(at + 8, this.max)).toLowerCase();
    if (head.startsWith("www.") && beforeWww(before) && at + 4 < this.max) {
      const end = this.domain(at);
      if (end < 0) return null;
      const stop = this.path(end);
      return { end: stop, url: "http://" + this.src.slice(at, stop) };
    }
    const prefix = head.startsWith("https://") ? 8 : head.startsWith("http://") ? 7 : 0;
    if (prefix === 0 || !beforeProtocol(before)) return null;
    const first = this.at(at + prefix);
    if (isWhitespace(first) || first.charCodeAt(0) < 32 || first.charCodeAt(0) === 127 || PUNCTUATION.test(first)) return null;
    const end = this.domain(at + prefix);
    if (end < 0) return null;
    const stop = this.path(end);
    return { end: stop, url: this.src.slice(at, stop) };
  }
}

function literalAutolink(state: StateInline, silent: boolean): boolean {
  const at = state.pos;
  const c = state.src.charAt(at);
  if (c !== "h" && c !== "H" && c !== "w" && c !== "W") return false;
  // Not inside a link's text.
  if (state.linkLevel > 0) return false;
  const found = new Reader(state.src, state.posMax).address(at);
  if (found === null) return false;
  if (!silent) {
    const open = state.push("link_open", "a", 1);
    open.attrs = [["href", state.md.normalizeLink(found.url)]];
    open.markup = "linkify";
    open.info = "auto";
    const text = state.push("text", "", 0);
    text.content = state.src.slice(at, found.end);
    const close = state.push("link_close", "a", -1);
    close.markup = "linkify";
    close.info = "auto";
  }
  state.pos = found.end;
  return true;
}

// markdown-it's characters that may start a construct (its text rule stops at each).
const TERMINATORS = new Set("\n!#$%&*+-:<=>@[\\]^_`{}~".split("").map((c) => c.charCodeAt(0)));

// Text up to the next character that may start a construct or an address.
function text(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  let pos = state.pos;
  while (pos < state.posMax) {
    const code = src.charCodeAt(pos);
    if (TERMINATORS.has(code)) break;
    if ((code === 0x68 || code === 0x48 || code === 0x77 || code === 0x57) && pos > state.pos) {
      const before = src.charAt(pos - 1);
      if (beforeProtocol(before) || beforeWww(before)) break;
    }
    pos++;
  }
  if (pos === state.pos) return false;
  if (!silent) state.pending += src.slice(state.pos, pos);
  state.pos = pos;
  return true;
}

export function gfmAutolinks(md: MarkdownIt): void {
  md.inline.ruler.at("text", text);
  md.inline.ruler.before("text", "gfm_autolink", literalAutolink);
}
