import { AlertTriangle, RotateCcw } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { cx } from "./cx";

export const ERROR_TITLE = "Phần này gặp lỗi khi hiển thị";
export const ERROR_TEXT = "Các phần khác vẫn chạy bình thường và những gì bạn đang nhập ở đó vẫn được giữ nguyên.";
export const ERROR_RELOAD = "Tải lại phần này";

interface ErrorBoundaryProps {
  children?: ReactNode;
  // What the part is, for the card ("Khung AI", "Tab soạn thảo"…).
  label?: string;
  className?: string;
  // The card takes little room: for a small part (one transcript item).
  compact?: boolean;
}

interface ErrorBoundaryState {
  error: Error | null;
  // Bumped by "Tải lại phần này": the part is mounted afresh.
  generation: number;
}

// One part of the page (a pane, a route, a tab, a transcript item) that fails to render shows a card in its place,
// with a way to mount it again; the rest of the window, and whatever is typed elsewhere, stays.
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error(`${this.props.label ?? "Giao diện"}: ${error.message}`, info.componentStack);
  }

  reload = () => this.setState((state) => ({ error: null, generation: state.generation + 1 }));

  render() {
    const { error, generation } = this.state;
    if (!error) return <ErrorBoundaryPart key={generation}>{this.props.children}</ErrorBoundaryPart>;
    const { label, className, compact } = this.props;
    return (
      <div
        role="alert"
        className={cx(
          "flex gap-3 rounded-md border border-danger/30 bg-danger-soft text-sm text-fg",
          compact ? "px-3 py-2" : "m-3 px-4 py-3",
          className,
        )}
      >
        <AlertTriangle size={16} className="mt-0.5 shrink-0 text-danger" aria-hidden />
        <div className="min-w-0">
          <p className="font-semibold">{label ? `${label}: ${ERROR_TITLE.toLowerCase()}` : ERROR_TITLE}</p>
          {!compact && <p className="mt-0.5 text-muted">{ERROR_TEXT}</p>}
          <p className="mt-1 break-all font-mono text-xs text-muted select-text">{error.message.slice(0, 300)}</p>
          <button
            type="button"
            onClick={this.reload}
            className="mt-2 inline-flex items-center gap-1.5 rounded-md border border-border-strong bg-surface px-2.5 py-1 text-xs font-medium text-fg hover:bg-bg-subtle"
          >
            <RotateCcw size={12} aria-hidden />
            {ERROR_RELOAD}
          </button>
        </div>
      </div>
    );
  }
}

function ErrorBoundaryPart({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
