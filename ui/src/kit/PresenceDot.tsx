import { PRESENCE_LABEL, type Presence } from "../lib/vocab";
import { cx } from "./cx";

const DOT: Record<Presence, string> = {
  online: "bg-success animate-pelko-pulse",
  busy: "bg-warning",
  limited: "bg-danger",
  paused: "bg-faint",
  offline: "bg-border-strong",
};

export function PresenceDot({ presence, hideLabel, className }: { presence: Presence; hideLabel?: boolean; className?: string }) {
  return (
    <span className={cx("inline-flex items-center gap-1.5 text-xs text-muted", className)}>
      <span aria-hidden className={cx("inline-block size-2 rounded-full", DOT[presence])} />
      <span className={hideLabel ? "sr-only" : undefined}>{PRESENCE_LABEL[presence]}</span>
    </span>
  );
}
