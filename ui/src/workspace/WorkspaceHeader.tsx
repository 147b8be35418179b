import { ArrowLeft, FileSearch, TerminalSquare } from "lucide-react";
import { cx, KeyCap, Spinner } from "../kit";

// The workspace's top bar: back to the projects, the project, quick open, the terminal and the rental's state.
export function WorkspaceHeader({
  name,
  root,
  leaving,
  terminal,
  status,
  onBack,
  onQuickOpen,
  onToggleTerminal,
}: {
  name: string;
  root: string;
  leaving: boolean;
  terminal: boolean;
  status: { text: string; className: string };
  onBack: () => void;
  onQuickOpen: () => void;
  onToggleTerminal: () => void;
}) {
  return (
    <header className="flex h-12 shrink-0 items-center gap-3 border-b border-border bg-surface px-3">
      <button
        type="button"
        title="Dự án của tôi"
        aria-label="Dự án của tôi"
        onClick={onBack}
        disabled={leaving}
        className="rounded-sm p-1.5 text-muted hover:bg-bg-subtle hover:text-fg"
      >
        {leaving ? <Spinner size={16} /> : <ArrowLeft size={17} />}
      </button>
      <div className="flex min-w-0 items-baseline gap-2">
        <h1 className="truncate text-sm font-semibold">{name}</h1>
        <span className="truncate font-mono text-xs text-faint select-text">{root}</span>
      </div>
      <span className="flex-1" />
      <button
        type="button"
        title="Mở nhanh file (Ctrl+P)"
        onClick={onQuickOpen}
        className="flex h-8 items-center gap-2 rounded-md border border-border bg-bg-subtle px-2.5 text-xs text-muted hover:border-border-strong"
      >
        <FileSearch size={14} />
        Tìm file
        <KeyCap>Ctrl+P</KeyCap>
      </button>
      <button
        type="button"
        title="Bật/tắt Terminal chạy lệnh tại máy (0đ) (Ctrl+`)"
        aria-pressed={terminal}
        onClick={onToggleTerminal}
        className={cx(
          "flex h-8 items-center gap-1.5 rounded-md border px-2.5 text-xs",
          terminal ? "border-accent bg-accent-soft text-accent" : "border-border text-muted hover:border-border-strong",
        )}
      >
        <TerminalSquare size={14} />
        Terminal
      </button>
      <span className={cx("ml-2 max-w-64 truncate text-xs font-medium", status.className)}>{status.text}</span>
    </header>
  );
}
