// Finding a text in an open file: plain text matching, case ignored, with offsets into the original text even
// where lower-casing changes a character's length ("İ" lower-cases to two code units).

export interface FindHit {
  line: number; // 1-based
  start: number; // offsets in the whole text
  end: number;
}

export const FIND_LIMIT = 300;

// A line in lower case, with, for every code unit of the lowered text, the offset of the original character it
// came from (and one more entry for the end).
function foldLine(line: string): { folded: string; origin: number[] | null } {
  const folded = line.toLowerCase();
  if (folded.length === line.length) return { folded, origin: null };
  let out = "";
  const origin: number[] = [];
  let i = 0;
  for (const ch of line) {
    const low = ch.toLowerCase();
    out += low;
    for (let k = 0; k < low.length; k++) origin.push(i);
    i += ch.length;
  }
  origin.push(i);
  return { folded: out, origin };
}

export function findHits(text: string, query: string, limit = FIND_LIMIT): FindHit[] {
  const hits: FindHit[] = [];
  if (query.trim() === "") return hits;
  const needle = query.toLowerCase();
  const lines = text.split("\n");
  let offset = 0;
  for (let n = 0; n < lines.length && hits.length < limit; n++) {
    const line = lines[n];
    const { folded, origin } = foldLine(line);
    let from = 0;
    while (hits.length < limit) {
      const at = folded.indexOf(needle, from);
      if (at < 0) break;
      const endAt = at + needle.length;
      let start = at;
      let end = endAt;
      if (origin) {
        start = origin[at];
        // The end is the end of the original character holding the last matched code unit.
        const lastChar = origin[endAt - 1];
        let e = endAt;
        while (e < origin.length - 1 && origin[e] === lastChar) e++;
        end = origin[e];
      }
      hits.push({ line: n + 1, start: offset + start, end: offset + end });
      from = endAt;
    }
    offset += line.length + 1;
  }
  return hits;
}

// The index of hit i among count hits, wrapping both ways.
export const wrapIndex = (i: number, count: number) => (count === 0 ? 0 : ((i % count) + count) % count);
