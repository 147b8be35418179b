import { BookOpen, FileText, X } from "lucide-react";
import { cx } from "../../kit";
import type { PromptImage } from "../types";

// The pieces above the compose box: suggested requests, what goes with the turn as context, the attached images.

function suggestions(activeFile: string | null | undefined): { label: string; request: string }[] {
  if (activeFile)
    return [
      { label: `Giải thích @${activeFile}`, request: `Giải thích nhanh cách hoạt động của @${activeFile}` },
      { label: `Tìm bug @${activeFile}`, request: `Kiểm tra lỗi hoặc edge-case trong @${activeFile} và đề xuất sửa` },
      { label: "Viết unit test", request: `Viết test cho logic chính trong @${activeFile}` },
    ];
  return [
    { label: "Tổng quan dự án", request: "Xem cấu trúc dự án và tóm tắt kiến trúc chính" },
    { label: "Kiểm tra Git diff", request: "Xem git diff hiện tại, rà soát lỗi trước khi commit" },
  ];
}

export function SuggestionChips({ activeFile, onPick }: { activeFile: string | null | undefined; onPick: (request: string) => void }) {
  return (
    <div className="mb-1.5 flex flex-wrap gap-1">
      {suggestions(activeFile).map((chip) => (
        <button
          key={chip.label}
          type="button"
          onClick={() => onPick(chip.request)}
          className="max-w-full truncate rounded-full border border-border px-2 py-0.5 text-[11px] text-muted hover:border-accent hover:text-fg"
        >
          {chip.label}
        </button>
      ))}
    </div>
  );
}

const chipClass = (on: boolean) =>
  cx(
    "inline-flex max-w-full items-center gap-1 rounded border px-1.5 py-0.5 text-[11px]",
    on ? "border-accent/40 bg-accent-soft text-accent" : "border-border text-faint line-through",
  );

// The open file first, then the rules file; each can be switched off.
export function ContextChips({
  activeFile,
  attachFile,
  onToggleFile,
  rulesPath,
  rulesOn,
  onToggleRules,
}: {
  activeFile: string | null | undefined;
  attachFile: boolean;
  onToggleFile: () => void;
  rulesPath: string | null;
  rulesOn: boolean;
  onToggleRules: () => void;
}) {
  return (
    <div className="mb-1.5 flex flex-wrap gap-1">
      {activeFile && (
        <button
          type="button"
          onClick={onToggleFile}
          title={attachFile ? "Đang tự đính kèm file đang mở cho AI (bấm để tắt)" : "Bấm để tự đính kèm file đang mở cho AI"}
          className={chipClass(attachFile)}
        >
          <FileText size={11} aria-hidden />
          <span className="truncate font-mono">{activeFile}</span>
          <span>{attachFile ? "· đính kèm" : "· tắt"}</span>
        </button>
      )}
      {rulesPath && (
        <button
          type="button"
          onClick={onToggleRules}
          title={rulesOn ? `Tự nạp quy tắc từ ${rulesPath} ở đầu phiên` : `Bấm để áp dụng ${rulesPath}`}
          className={chipClass(rulesOn)}
        >
          <BookOpen size={11} aria-hidden />
          <span className="truncate font-mono">{rulesPath}</span>
        </button>
      )}
    </div>
  );
}

export function ImageStrip({ images, onRemove }: { images: PromptImage[]; onRemove: (index: number) => void }) {
  return (
    <div className="mb-1.5 flex flex-wrap gap-1.5">
      {images.map((image, index) => (
        <div key={index} className="relative">
          <img
            alt="Đính kèm"
            src={`data:${image.mediaType};base64,${image.data}`}
            className="h-14 w-14 rounded border border-border object-cover"
          />
          <button
            type="button"
            title="Xóa ảnh"
            onClick={() => onRemove(index)}
            className="absolute -right-1.5 -top-1.5 rounded-full border border-border bg-surface p-0.5 text-muted hover:text-danger"
          >
            <X size={10} aria-hidden />
          </button>
        </div>
      ))}
    </div>
  );
}
