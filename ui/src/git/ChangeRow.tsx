import type { ReactNode } from "react";
import { cx } from "../kit";
import { statusTone, type FileChange } from "./types";

const LETTER = { success: "text-success", danger: "text-danger", warning: "text-warning", accent: "text-accent", neutral: "text-muted" };

export function StatusLetter({ status }: { status: string }) {
  return (
    <span aria-hidden className={cx("w-4 shrink-0 text-center font-mono text-xs font-bold", LETTER[statusTone(status)])}>
      {status}
    </span>
  );
}

// One changed file: its status letter and path, opening its diff on click, with actions shown on hover.
export function ChangeRow({ change, onOpen, actions }: { change: FileChange; onOpen: () => void; actions?: ReactNode }) {
  return (
    <li className="group flex h-7 items-center gap-1 rounded px-1.5 hover:bg-bg-subtle">
      <button
        type="button"
        onClick={onOpen}
        title={change.path}
        className="flex min-w-0 flex-1 items-center gap-2 text-left text-xs text-fg"
      >
        <StatusLetter status={change.status} />
        <span className="truncate font-mono">{change.path}</span>
      </button>
      {actions && (
        <span className="hidden shrink-0 items-center gap-0.5 group-focus-within:flex group-hover:flex">{actions}</span>
      )}
    </li>
  );
}

export function IconButton({
  title,
  onClick,
  disabled,
  children,
  className,
}: {
  title: string;
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
  className?: string;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
      className={cx(
        "inline-flex h-6 min-w-6 items-center justify-center gap-1 rounded px-1 text-xs text-muted hover:bg-border hover:text-fg disabled:pointer-events-none disabled:opacity-45",
        className,
      )}
    >
      {children}
    </button>
  );
}
