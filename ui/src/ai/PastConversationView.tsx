import { X } from "lucide-react";
import type { KeyboardEvent, ReactNode } from "react";
import { Button, isActingEnter } from "../kit";
import { ReadOnlyTranscript } from "./Transcript";
import type { PastConversation } from "./types";

// A past conversation of the project, read-only, with the ways to continue it: in the running AI, or with a new
// machine.
export function PastConversationView({
  past,
  text,
  busy,
  live,
  liveSellerName,
  hasActiveOrder,
  review,
  onText,
  onClose,
  onContinueInLive,
  onChooseMachine,
  onQuickRent,
  onOpenFile,
}: {
  past: PastConversation;
  text: string;
  busy: boolean;
  live: boolean;
  liveSellerName: string;
  hasActiveOrder: boolean;
  review?: ReactNode;
  onText: (text: string) => void;
  onClose: () => void;
  onContinueInLive: () => void;
  onChooseMachine: () => void;
  onQuickRent: () => void;
  onOpenFile: (path: string, line?: number) => void;
}) {
  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (live && isActingEnter(event) && !event.shiftKey) {
      event.preventDefault();
      onContinueInLive();
    }
  };
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b border-border px-3 py-2 text-sm">
        <span className="min-w-0 truncate font-medium text-fg">{past.title}</span>
        {live && (
          <button type="button" onClick={onClose} className="ml-auto shrink-0 text-xs text-accent hover:underline">
            ← Quay lại AI đang chạy
          </button>
        )}
        <button
          type="button"
          title="Đóng"
          onClick={onClose}
          className={`${live ? "" : "ml-auto "}shrink-0 rounded p-1 text-muted hover:bg-bg-subtle hover:text-fg`}
        >
          <X size={14} aria-hidden />
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        <ReadOnlyTranscript items={past.items} onOpenFile={onOpenFile} />
        {review && <div className="mt-3">{review}</div>}
      </div>
      <div className="border-t border-border p-2">
        <textarea
          value={text}
          rows={2}
          onChange={(event) => onText(event.target.value)}
          onKeyDown={keyDown}
          aria-label="Lời nhắn tiếp tục hội thoại"
          placeholder={
            live
              ? "Nhập yêu cầu để code tiếp từ hội thoại này… (Enter gửi)"
              : "Lời nhắn cho AI mới (tùy chọn — bỏ trống nếu chỉ muốn AI tự đọc ngữ cảnh & làm tiếp)…"
          }
          className="block w-full resize-none rounded-md border border-border bg-bg px-2.5 py-2 text-sm text-fg placeholder:text-faint focus:border-accent focus:outline-none"
        />
        <div className="mt-1.5 flex flex-wrap items-center gap-2">
          <span className="min-w-40 flex-1 text-[11px] text-muted">
            {live ? `Nạp vào AI đang chạy · ${liveSellerName}` : "Giữ nguyên đoạn chat này khi chuyển sang máy mới"}
          </span>
          {live ? (
            <Button size="sm" loading={busy} onClick={onContinueInLive}>
              {text.trim() ? "Gửi & code tiếp" : "Nạp & làm tiếp ngay"}
            </Button>
          ) : (
            <>
              {!hasActiveOrder && (
                <Button size="sm" loading={busy} onClick={onQuickRent}>
                  Thuê nhanh & code tiếp
                </Button>
              )}
              <Button size="sm" variant={hasActiveOrder ? "primary" : "outline"} disabled={busy} onClick={onChooseMachine}>
                Nạp ngữ cảnh & chọn máy
              </Button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
