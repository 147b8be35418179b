import { ArrowUp, AtSign, ImagePlus, Slash, Square } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { invokeCommand } from "../../native/invoke";
import { MAX_IMAGES } from "../chatImages";

// The row under the compose box: the pane's own tools, "/" and "@", images, and send or stop.
export function ComposeToolbar({
  tools,
  skillCount,
  imageCount,
  busy,
  canSend,
  onSign,
  onFiles,
  onSend,
}: {
  tools?: ReactNode;
  skillCount: number;
  imageCount: number;
  busy: boolean;
  canSend: boolean;
  onSign: (sign: "/" | "@") => void;
  onFiles: (files: File[]) => void;
  onSend: () => void;
}) {
  const picker = useRef<HTMLInputElement>(null);
  return (
    <div className="mt-1.5 flex flex-wrap items-center gap-1">
      {tools}
      {(
        [
          ["/", Slash, "Gọi skill / command trong dự án (.claude/skills, .claude/commands)", `Skill${skillCount ? ` (${skillCount})` : ""}`],
          ["@", AtSign, "Tham chiếu file trong dự án (@)", "File"],
        ] as const
      ).map(([sign, Icon, title, label]) => (
        <button
          key={sign}
          type="button"
          title={title}
          onClick={() => onSign(sign)}
          className="inline-flex h-7 items-center gap-1 whitespace-nowrap rounded px-1.5 text-xs text-muted hover:bg-bg-subtle hover:text-fg"
        >
          <Icon size={13} aria-hidden />
          {label}
        </button>
      ))}
      <button
        type="button"
        title="Đính kèm / Dán ảnh (Ctrl+V)"
        disabled={imageCount >= MAX_IMAGES}
        onClick={() => picker.current?.click()}
        className="inline-flex h-7 items-center gap-1 whitespace-nowrap rounded px-1.5 text-xs text-muted hover:bg-bg-subtle hover:text-fg disabled:opacity-50"
      >
        <ImagePlus size={13} aria-hidden />
        Ảnh
      </button>
      <input
        ref={picker}
        type="file"
        accept="image/png,image/jpeg,image/webp"
        multiple
        hidden
        data-testid="image-picker"
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = "";
          onFiles(files);
        }}
      />
      {busy ? (
        <button
          type="button"
          title="Dừng"
          onClick={() => invokeCommand("buyer_interrupt").catch(() => {})}
          className="ml-auto inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-danger text-accent-fg hover:opacity-90"
        >
          <Square size={13} aria-hidden />
        </button>
      ) : (
        <button
          type="button"
          title="Gửi (Enter)"
          disabled={!canSend}
          onClick={onSend}
          className="ml-auto inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-accent text-accent-fg hover:bg-accent-hover disabled:opacity-50"
        >
          <ArrowUp size={15} aria-hidden />
        </button>
      )}
    </div>
  );
}
