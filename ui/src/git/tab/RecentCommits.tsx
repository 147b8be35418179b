import { ChevronDown, ChevronRight } from "lucide-react";
import type { GitStatus } from "../types";

// "Commits gần đây", folded until opened.
export function RecentCommits({ commits, open, onToggle }: { commits: GitStatus["recentCommits"]; open: boolean; onToggle: () => void }) {
  return (
    <div className="pt-2">
      <button
        type="button"
        aria-expanded={open}
        onClick={onToggle}
        className="flex h-7 w-full items-center gap-1 px-1 text-[11px] font-semibold tracking-wide text-muted uppercase hover:text-fg"
      >
        {open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
        Commits gần đây ({commits.length})
      </button>
      {open && (
        <ul className="space-y-1.5 px-1.5">
          {commits.map((c) => (
            <li key={c.hash || `${c.shortHash}${c.at}`} className="text-xs">
              <p className="truncate text-fg" title={c.message}>
                {c.message}
              </p>
              <p className="truncate font-mono text-[11px] text-faint">
                {c.shortHash} · {c.author} · {c.at}
              </p>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
