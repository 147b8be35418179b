import { ArrowUp, FileText, ImagePlus, Square, X } from "lucide-react";
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../kit";
import { invokeCommand } from "../native/invoke";
import { IMAGE_TOO_LARGE, MAX_IMAGE_BASE64, MAX_IMAGES, prepareChatImage } from "./chatImages";
import { randomId } from "../lib/ids";
import { notice } from "./chatState";
import { resumeDue } from "./prompt";
import type { ChatInsert, ChatItem, PromptImage, ResumeRequest } from "./types";

export const IMAGES_ONLY_TEXT = "Hãy xem ảnh đính kèm và xử lý giúp tôi.";
export const IMAGES_ONLY_ITEM = "(Đã gửi ảnh)";
const CONTEXT_SEPARATOR = "\n\n---\n\n";

export interface ComposeBoxProps {
  usable: boolean;
  busy: boolean;
  historyReady: boolean;
  setBusy: (busy: boolean) => void;
  append: (...items: ChatItem[]) => void;
  keepToBottom: () => void;
  prefill?: string | null;
  resume?: ResumeRequest | null;
  activeFile?: string | null;
  externalInsert?: ChatInsert | null;
  onResumeHandled?: () => void;
  onExternalInsertHandled?: (id: string) => void;
  // The toolbar's left part (the approval mode menu).
  toolbar?: ReactNode;
  prepareImage?: (file: File) => Promise<PromptImage | null>;
}

// A key that belongs to an input method's composition (Vietnamese Telex, for one) and must not act.
function composing(event: KeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.nativeEvent.keyCode === 229;
}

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

// The lower part of the chat pane: writing a request, attaching images and the open file, sending and stopping.
export function ComposeBox({
  usable,
  busy,
  historyReady,
  setBusy,
  append,
  keepToBottom,
  prefill,
  resume,
  activeFile,
  externalInsert,
  onResumeHandled,
  onExternalInsertHandled,
  toolbar,
  prepareImage = prepareChatImage,
}: ComposeBoxProps) {
  const [text, setText] = useState(prefill ?? "");
  const [images, setImages] = useState<PromptImage[]>([]);
  const [attachFile, setAttachFile] = useState(true);
  const box = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  // Set from the first Enter until the turn is handed over, so a second Enter in the same moment sends nothing.
  const sending = useRef(false);
  const lastResume = useRef<string | null>(null);
  const lastInsert = useRef<string | null>(null);
  const textRef = useRef(text);
  textRef.current = text;
  const imagesRef = useRef(images);
  imagesRef.current = images;

  useEffect(() => {
    if (prefill) setText(prefill);
  }, [prefill]);

  useEffect(() => {
    if (!externalInsert || externalInsert.id === lastInsert.current) return;
    lastInsert.current = externalInsert.id;
    setText((current) => (current.trim() ? `${current.replace(/\s+$/, "")}\n\n${externalInsert.text}` : externalInsert.text));
    box.current?.focus();
    onExternalInsertHandled?.(externalInsert.id);
  }, [externalInsert, onExternalInsertHandled]);

  useEffect(() => {
    if (sending.current || !resumeDue(resume, { usable, historyReady, busy }, lastResume.current)) return;
    lastResume.current = resume.id;
    setBusy(true);
    keepToBottom();
    const items: ChatItem[] = [];
    if (resume.context)
      items.push(notice(`↑ Đã nạp thêm ngữ cảnh từ ${resume.label || "hội thoại trước"} — AI đang xử lý.`, "neutral"));
    items.push({ kind: "user", id: randomId(), text: resume.displayPrompt });
    append(...items);
    invokeCommand("buyer_send", { text: resume.promptText, images: [], context: resume.context || null })
      .catch((failure: Error) => {
        setBusy(false);
        append(notice(failure.message, "danger"));
      })
      .finally(() => onResumeHandled?.());
  }, [resume, usable, historyReady, busy, setBusy, append, keepToBottom, onResumeHandled]);

  const canSend = usable && !busy && (text.trim() !== "" || images.length > 0);

  const send = () => {
    const typed = textRef.current;
    const trimmed = typed.trim();
    const attached = imagesRef.current;
    if ((!trimmed && !attached.length) || busy || !usable || sending.current) return;
    sending.current = true;
    setText("");
    setImages([]);
    setBusy(true);
    keepToBottom();
    const context: string[] = [];
    if (attachFile && activeFile) context.push(`File người thuê đang mở trên editor: ${activeFile}`);
    append({
      kind: "user",
      id: randomId(),
      text: trimmed || IMAGES_ONLY_ITEM,
      ...(attached.length ? { images: attached } : {}),
    });
    invokeCommand("buyer_send", {
      text: trimmed || IMAGES_ONLY_TEXT,
      images: attached,
      context: context.length ? context.join(CONTEXT_SEPARATOR) : null,
    })
      .catch((failure: Error) => {
        setBusy(false);
        append(notice(failure.message, "danger"));
        // Nothing typed is lost: the request and its images go back into the box when it is still empty.
        if (!textRef.current.trim()) setText(typed);
        if (!imagesRef.current.length) setImages(attached);
      })
      .finally(() => {
        sending.current = false;
      });
  };

  const addFiles = async (files: File[]) => {
    const wanted = files.filter((file) => file.type.startsWith("image/"));
    const free = MAX_IMAGES - imagesRef.current.length;
    if (!wanted.length || free <= 0) return;
    const prepared: PromptImage[] = [];
    let tooLarge = false;
    for (const file of wanted.slice(0, free)) {
      try {
        const image = await prepareImage(file);
        // Even scaled down, a very tall picture can stay above what a turn may carry: it is left out, and said so,
        // rather than making the send fail later.
        if (image && image.data.length > MAX_IMAGE_BASE64) tooLarge = true;
        else if (image) prepared.push(image);
      } catch {
        // An image that cannot be read is left out.
      }
    }
    if (tooLarge) append(notice(IMAGE_TOO_LARGE, "danger"));
    if (prepared.length) setImages((current) => [...current, ...prepared].slice(0, MAX_IMAGES));
  };

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !composing(event)) {
      event.preventDefault();
      send();
    }
  };

  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(event.clipboardData.items)
      .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
      .map((item) => item.getAsFile())
      .filter((file): file is File => file !== null);
    if (!files.length) return;
    event.preventDefault();
    void addFiles(files);
  };

  const drop = (event: DragEvent) => {
    const files = Array.from(event.dataTransfer.files);
    if (!files.some((file) => file.type.startsWith("image/"))) return;
    event.preventDefault();
    void addFiles(files);
  };

  return (
    <div className="border-t border-border bg-surface p-2" onDragOver={(event) => event.preventDefault()} onDrop={drop}>
      {usable && !busy && !text.trim() && (
        <div className="mb-1.5 flex flex-wrap gap-1">
          {suggestions(activeFile).map((chip) => (
            <button
              key={chip.label}
              type="button"
              onClick={() => {
                setText(chip.request);
                box.current?.focus();
              }}
              className="max-w-full truncate rounded-full border border-border px-2 py-0.5 text-[11px] text-muted hover:border-accent hover:text-fg"
            >
              {chip.label}
            </button>
          ))}
        </div>
      )}
      {activeFile && (
        <div className="mb-1.5 flex flex-wrap gap-1">
          <button
            type="button"
            onClick={() => setAttachFile((value) => !value)}
            title={attachFile ? "Đang tự đính kèm file đang mở cho AI (bấm để tắt)" : "Bấm để tự đính kèm file đang mở cho AI"}
            className={cx(
              "inline-flex max-w-full items-center gap-1 rounded border px-1.5 py-0.5 text-[11px]",
              attachFile ? "border-accent/40 bg-accent-soft text-accent" : "border-border text-faint line-through",
            )}
          >
            <FileText size={11} aria-hidden />
            <span className="truncate font-mono">{activeFile}</span>
            <span>{attachFile ? "· đính kèm" : "· tắt"}</span>
          </button>
        </div>
      )}
      {images.length > 0 && (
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
                onClick={() => setImages((current) => current.filter((_, at) => at !== index))}
                className="absolute -right-1.5 -top-1.5 rounded-full border border-border bg-surface p-0.5 text-muted hover:text-danger"
              >
                <X size={10} aria-hidden />
              </button>
            </div>
          ))}
        </div>
      )}
      <textarea
        ref={box}
        value={text}
        rows={3}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={keyDown}
        onPaste={paste}
        aria-label="Yêu cầu cho AI"
        placeholder={usable ? "Yêu cầu AI, gõ / chọn skill, @ chọn file hoặc Ctrl+V dán ảnh…" : "Đang chờ kết nối…"}
        className="block max-h-48 min-h-16 w-full resize-none rounded-md border border-border bg-bg px-2.5 py-2 text-sm text-fg placeholder:text-faint focus:border-accent focus:outline-none"
      />
      <div className="mt-1.5 flex items-center gap-1">
        {toolbar}
        <button
          type="button"
          title="Đính kèm / Dán ảnh (Ctrl+V)"
          disabled={images.length >= MAX_IMAGES}
          onClick={() => picker.current?.click()}
          className="inline-flex h-7 items-center gap-1 rounded px-1.5 text-xs text-muted hover:bg-bg-subtle hover:text-fg disabled:opacity-50"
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
            void addFiles(files);
          }}
        />
        <span className="ml-auto" />
        {busy ? (
          <button
            type="button"
            title="Dừng"
            onClick={() => invokeCommand("buyer_interrupt").catch(() => {})}
            className="inline-flex h-8 w-8 items-center justify-center rounded-md bg-danger text-accent-fg hover:opacity-90"
          >
            <Square size={13} aria-hidden />
          </button>
        ) : (
          <button
            type="button"
            title="Gửi (Enter)"
            disabled={!canSend}
            onClick={send}
            className="inline-flex h-8 w-8 items-center justify-center rounded-md bg-accent text-accent-fg hover:bg-accent-hover disabled:opacity-50"
          >
            <ArrowUp size={15} aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}
