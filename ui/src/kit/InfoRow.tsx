import type { ReactNode } from "react";

// A label at the left and its value at the right, for summary cards.
export function InfoRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 text-sm">
      <span className="text-muted">{label}</span>
      <span className="text-right font-medium text-fg tabular-nums">{children}</span>
    </div>
  );
}
