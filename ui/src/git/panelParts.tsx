import type { ReactNode } from "react";
import { Callout, cx } from "../kit";
import type { GitFailure } from "./failures";

export function TabButton({ selected, onClick, count, children }: { selected: boolean; onClick: () => void; count: number; children: ReactNode }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      onClick={onClick}
      className={cx(
        "-mb-px flex h-9 items-center gap-1.5 border-b-2 px-3 text-xs font-semibold",
        selected ? "border-accent text-fg" : "border-transparent text-muted hover:text-fg",
      )}
    >
      {children}
      {count > 0 && (
        <span className="rounded-full bg-accent-soft px-1.5 text-[10px] leading-4 font-bold text-accent">{count}</span>
      )}
    </button>
  );
}

// A failure: the sentence, git's own text under it in small monospace, and what the caller adds.
export function FailureCallout({ failure, className, children }: { failure: GitFailure; className?: string; children?: ReactNode }) {
  return (
    <Callout tone="danger" className={className}>
      <span className="break-words whitespace-pre-wrap">{failure.text}</span>
      {failure.detail && (
        <pre className="selectable mt-1.5 max-h-40 overflow-auto font-mono text-[11px] break-words whitespace-pre-wrap">
          {failure.detail}
        </pre>
      )}
      {children}
    </Callout>
  );
}

export function SectionTitle({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="mt-3 mb-1 flex h-6 items-center justify-between px-1">
      <h3 className="text-[11px] font-semibold tracking-wide text-muted uppercase">{children}</h3>
      {action}
    </div>
  );
}
