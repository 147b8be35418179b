import type { ReactNode } from "react";

export function KeyCap({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-5 min-w-5 items-center justify-center rounded-sm border border-border-strong bg-bg-subtle px-1 font-mono text-[11px] text-muted">
      {children}
    </kbd>
  );
}
