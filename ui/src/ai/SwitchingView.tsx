import { Button, Callout, Spinner } from "../kit";
import { ReadOnlyTranscript } from "./Transcript";
import type { ChatItem } from "./types";

// The conversation being carried over while the next machine is matched and connected.
export function SwitchingView({
  title,
  items,
  sellerName,
  startError,
  starting,
  onRetry,
  onCollapse,
  onOpenFile,
}: {
  title: string;
  items: ChatItem[];
  sellerName: string | null;
  startError: string | null;
  starting: boolean;
  onRetry: (() => void) | null;
  onCollapse: () => void;
  onOpenFile: (path: string, line?: number) => void;
}) {
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b border-border px-3 py-2 text-sm">
        <span aria-hidden className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-warning" />
        <span className="min-w-0 truncate font-medium text-fg">{title}</span>
        <span className="shrink-0 text-xs text-muted">Đang chuyển máy…</span>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        <ReadOnlyTranscript items={items} onOpenFile={onOpenFile} />
      </div>
      <div className="flex flex-col gap-2 border-t border-border p-3">
        {startError ? (
          <Callout tone="warning">{startError}</Callout>
        ) : (
          <p className="flex items-center gap-2 text-xs text-muted">
            <Spinner size={13} />
            {sellerName !== null
              ? `Đang kết nối tới ${sellerName} & nạp lại toàn bộ ngữ cảnh…`
              : "Đang ghép máy & khởi tạo phiên mới…"}
          </p>
        )}
        <div className="flex gap-2">
          {startError && onRetry && (
            <Button size="sm" variant="outline" loading={starting} onClick={onRetry}>
              Thử kết nối lại
            </Button>
          )}
          <Button size="sm" variant="ghost" onClick={onCollapse}>
            Thu gọn
          </Button>
        </div>
      </div>
    </div>
  );
}
