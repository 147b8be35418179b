import { CaseSensitive } from "lucide-react";
import { useEffect, useState } from "react";
import { useLatest } from "../hooks/useLatest";
import { cx, Skeleton } from "../kit";
import { invokeCommand } from "../native/invoke";
import { groupHits, readSearch, searchSummary, tooLargeText, type SearchHit } from "./search";

export const SEARCH_DELAY_MS = 180;

// What was typed into the search: kept by the workspace while another activity is shown.
export interface SearchInput {
  query: string;
  caseSensitive: boolean;
}

export const EMPTY_SEARCH: SearchInput = { query: "", caseSensitive: false };

export interface ProjectSearchProps {
  root: string;
  onOpenHit: (path: string, line: number) => void;
  input?: SearchInput;
  onInput?: (input: SearchInput) => void;
}

// Text search over the project: 180 ms after the last change; an answer to an older query never replaces a newer
// one.
export function ProjectSearch({ root, onOpenHit, input, onInput }: ProjectSearchProps) {
  const [own, setOwn] = useState(EMPTY_SEARCH);
  const { query, caseSensitive } = input ?? own;
  const setInput = onInput ?? setOwn;
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [skipped, setSkipped] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const latest = useLatest();
  const short = query.trim().length < 2;

  useEffect(() => {
    const isLatest = latest.begin();
    if (short) {
      setHits(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = window.setTimeout(() => {
      invokeCommand("project_search_text", { root, query, caseSensitive }).then(
        (answer) => {
          if (!isLatest()) return;
          const result = readSearch(answer);
          setHits(result.hits);
          setSkipped(tooLargeText(result));
          setSearching(false);
        },
        () => {
          if (!isLatest()) return;
          setHits([]);
          setSkipped(null);
          setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [root, query, caseSensitive, short, latest]);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="shrink-0 border-b border-border p-3">
        <h2 className="mb-2 text-xs font-semibold tracking-wide text-muted uppercase">Tìm trong dự án</h2>
        <div className="flex gap-1.5">
          <input
            autoFocus
            value={query}
            onChange={(e) => setInput({ query: e.target.value, caseSensitive })}
            placeholder="Nhập từ khóa (≥ 2 ký tự)…"
            aria-label="Tìm trong dự án"
            className="h-8 min-w-0 flex-1 rounded-sm border border-border bg-surface px-2 text-sm text-fg outline-none focus:border-accent"
          />
          <button
            type="button"
            title="Phân biệt chữ hoa/thường"
            aria-label="Phân biệt chữ hoa/thường"
            aria-pressed={caseSensitive}
            onClick={() => setInput({ query, caseSensitive: !caseSensitive })}
            className={cx(
              "flex h-8 w-8 items-center justify-center rounded-sm border text-xs font-semibold",
              caseSensitive ? "border-accent bg-accent-soft text-accent" : "border-border text-muted hover:bg-bg-subtle",
            )}
          >
            <CaseSensitive size={16} aria-hidden />
            <span className="sr-only">Aa</span>
          </button>
        </div>
        {hits !== null && !short && (
          <p className="mt-2 text-xs text-muted" aria-live="polite">
            {searching ? "Đang tìm…" : searchSummary(hits)}
          </p>
        )}
        {hits !== null && !short && !searching && skipped && (
          <p className="mt-1 text-xs text-warning [overflow-wrap:anywhere]">{skipped}</p>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {short ? (
          <p className="p-3 text-xs text-muted">Nhập ít nhất 2 ký tự để tìm toàn dự án (bỏ qua node_modules, .git, target).</p>
        ) : hits === null ? (
          <div className="flex flex-col gap-2 p-3">
            <Skeleton className="h-4 w-2/3" />
            <Skeleton className="h-4 w-5/6" />
            <Skeleton className="h-4 w-1/2" />
          </div>
        ) : hits.length === 0 ? (
          <p className="p-3 text-xs text-muted">Không tìm thấy kết quả khớp.</p>
        ) : (
          groupHits(hits).map((g) => (
            <section key={g.path} className="border-b border-border py-1">
              <h3 className="flex items-center gap-2 px-3 py-1 text-xs">
                <span className="min-w-0 flex-1 truncate font-mono text-fg">{g.path}</span>
                <span className="shrink-0 rounded-full bg-bg-subtle px-1.5 text-faint">{g.hits.length}</span>
              </h3>
              <ul>
                {g.hits.map((h, i) => (
                  <li key={`${h.line}:${i}`}>
                    <button
                      type="button"
                      onClick={() => onOpenHit(h.path, h.line)}
                      className="flex w-full gap-2 px-3 py-0.5 text-left font-mono text-xs hover:bg-bg-subtle"
                    >
                      <span className="w-8 shrink-0 text-right text-faint">{h.line}</span>
                      <span className="min-w-0 truncate text-muted">{h.text}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))
        )}
      </div>
    </div>
  );
}
