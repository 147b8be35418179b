import { ImagePlus } from "lucide-react";
import { useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { Button, cx } from "../kit";
import { KEEP_BYTES, WEBP_QUALITY, prepareImage } from "../lib/image";
import { obj, str } from "../lib/read";
import { apiClient } from "../native/api";
import { errorText } from "../native/invoke";

export const PROOF_IMAGE = { keepBytes: KEEP_BYTES, maxWidth: 1200, quality: WEBP_QUALITY, readError: "Không đọc được file ảnh." };

export function prepareProofImage(file: Blob): Promise<string> {
  return prepareImage(file, PROOF_IMAGE);
}

// A picture of the seller's remaining quota: picked, pasted (Ctrl+V with the frame focused) or dropped, prepared,
// uploaded, and its address handed to the form.
export function ProofImagePicker({ value, onChange }: { value: string | null; onChange: (url: string | null) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const [error, setError] = useState<string | null>(null);
  const upload = useSubmitOnce();

  async function take(file: File | null | undefined) {
    if (!file) return;
    if (!file.type.startsWith("image/")) {
      setError("Chỉ hỗ trợ file ảnh (PNG, JPG, WebP).");
      return;
    }
    setError(null);
    const outcome = await upload.run(async () => {
      const dataUrl = await prepareProofImage(file);
      return str(obj(await apiClient.post("/api/v1/seller/uploads/proof", { dataUrl })).url);
    });
    if (outcome.status === "failed") setError(errorText(outcome.error));
    if (outcome.status === "done") {
      if (outcome.value) onChange(outcome.value);
      else setError("Máy chủ không trả về địa chỉ ảnh.");
    }
  }

  function onPaste(e: ClipboardEvent<HTMLDivElement>) {
    const item = Array.from(e.clipboardData.items).find((i) => i.type.startsWith("image/"));
    if (!item) return;
    e.preventDefault();
    void take(item.getAsFile());
  }

  function onDrop(e: DragEvent<HTMLDivElement>) {
    e.preventDefault();
    void take(e.dataTransfer.files[0]);
  }

  const choose = () => input.current?.click();
  return (
    <div className="flex flex-col gap-1.5">
      <div
        tabIndex={0}
        role="group"
        aria-label="Ảnh chụp hạn mức"
        onPaste={onPaste}
        onDrop={onDrop}
        onDragOver={(e) => e.preventDefault()}
        className={cx(
          "flex flex-col items-center gap-3 rounded-lg border border-dashed border-border-strong p-4 text-center",
          "focus:border-accent focus:outline-none",
        )}
      >
        <input
          ref={input}
          type="file"
          accept="image/png,image/jpeg,image/webp"
          className="hidden"
          data-testid="proof-file"
          onChange={(e) => {
            const file = e.target.files?.[0];
            // Reset, so that picking the same file again is a change too.
            e.target.value = "";
            void take(file);
          }}
        />
        {value ? (
          <>
            <img src={value} alt="Ảnh hạn mức quota" className="max-h-56 rounded-md border border-border" />
            <div className="flex gap-2">
              <Button size="sm" variant="outline" loading={upload.busy} disabled={upload.busy} onClick={choose}>
                Đổi ảnh khác
              </Button>
              <Button size="sm" variant="ghost" disabled={upload.busy} onClick={() => onChange(null)}>
                Xóa ảnh
              </Button>
            </div>
            <p className="text-xs text-faint">Mẹo: nhấn Ctrl+V vào khung này để thay nhanh ảnh mới chụp.</p>
          </>
        ) : (
          <>
            <ImagePlus size={28} className="text-faint" aria-hidden />
            <p className="text-sm font-medium text-fg">Ảnh chụp thanh Usage / hạn mức còn lại (tùy chọn)</p>
            <p className="text-xs text-muted">
              Chụp ảnh màn hình thanh Session 5h / Weekly rồi bấm chọn ảnh, kéo thả, hoặc click vào đây nhấn{" "}
              <b>Ctrl+V</b> để dán.
            </p>
            <Button size="sm" variant="outline" loading={upload.busy} disabled={upload.busy} onClick={choose}>
              Chọn / Dán ảnh
            </Button>
          </>
        )}
      </div>
      {error && <p className="text-xs text-danger">{error}</p>}
    </div>
  );
}
