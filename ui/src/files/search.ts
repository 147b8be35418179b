import { list, num, str } from "../lib/read";

export interface SearchHit {
  path: string;
  line: number;
  text: string;
}

export const SEARCH_LIMIT = 200;

export function readHits(answer: unknown): SearchHit[] {
  return list(answer, (h) => (typeof h.path === "string" ? { path: h.path, line: num(h.line, 1), text: str(h.text) } : null));
}

// Hits grouped by file, files in the order they first occur.
export function groupHits(hits: SearchHit[]): Array<{ path: string; hits: SearchHit[] }> {
  const groups = new Map<string, SearchHit[]>();
  for (const h of hits) {
    const list = groups.get(h.path);
    if (list) list.push(h);
    else groups.set(h.path, [h]);
  }
  return [...groups].map(([path, list]) => ({ path, hits: list }));
}

// "12 kết quả trong 3 file", with "+" after both counts when the native limit was reached: the search stopped
// there, so more files may match than those of the hits shown.
export function searchSummary(hits: SearchHit[]): string {
  const files = new Set(hits.map((h) => h.path)).size;
  const more = hits.length >= SEARCH_LIMIT ? "+" : "";
  return `${hits.length}${more} kết quả trong ${files}${more} file`;
}
