import { list, num, obj, str } from "../lib/read";

export interface SearchHit {
  path: string;
  line: number;
  text: string;
}

export const SEARCH_LIMIT = 200;

export function readHits(answer: unknown): SearchHit[] {
  return list(answer, (h) => (typeof h.path === "string" ? { path: h.path, line: num(h.line, 1), text: str(h.text) } : null));
}

// A search's answer: its hits, and the files it did not search for being over 1 MB (how many, and the first few).
export interface SearchResult {
  hits: SearchHit[];
  tooLarge: number;
  tooLargePaths: string[];
}

export function readSearch(answer: unknown): SearchResult {
  const r = obj(answer);
  const paths = Array.isArray(r.tooLargePaths) ? r.tooLargePaths.filter((p): p is string => typeof p === "string") : [];
  return { hits: readHits(r.hits), tooLarge: Math.max(num(r.tooLarge), paths.length), tooLargePaths: paths };
}

// "Không tìm trong 2 file lớn hơn 1 MB: a.log, b.bin", or null when none was left out.
export function tooLargeText(result: SearchResult): string | null {
  if (result.tooLarge <= 0) return null;
  const more = result.tooLarge > result.tooLargePaths.length ? ", …" : "";
  const names = result.tooLargePaths.length > 0 ? `: ${result.tooLargePaths.join(", ")}${more}` : "";
  return `Không tìm trong ${result.tooLarge} file lớn hơn 1 MB${names}`;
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
