// Preparing a picked or pasted image for sending: small files go as they are; larger ones are scaled down and
// re-encoded. WebKitGTK's canvas answers a WebP request with PNG (often larger than the original): then JPEG at the
// same quality is used instead, and the image as read is kept whenever the re-encoded one is not smaller.

export interface ImageOptions {
  // Files up to this many bytes are sent as read.
  keepBytes: number;
  // Wider pictures are scaled down to this width.
  maxWidth: number;
  // Encoder quality, 0 to 1.
  quality: number;
  // The message when the file cannot be read.
  readError: string;
}

export const WEBP_QUALITY = 0.88;
export const KEEP_BYTES = 450 * 1024;

// The drawn size: at most maxWidth wide, proportions kept, each side rounded and at least 1.
export function scaledSize(width: number, height: number, maxWidth: number): { width: number; height: number } {
  const scale = width > maxWidth ? maxWidth / width : 1;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Encodes as WebP, or as JPEG when the engine gave something else; the original data URL when that is not larger
// than the result (or nothing could be encoded).
export function smallerEncoding(original: string, encode: (type: string, quality: number) => string, quality: number): string {
  let out = "";
  try {
    out = encode("image/webp", quality);
    if (!out.startsWith("data:image/webp")) out = encode("image/jpeg", quality);
  } catch {
    return original;
  }
  if (!out.startsWith("data:image/webp") && !out.startsWith("data:image/jpeg")) return original;
  return out.length < original.length ? out : original;
}

export function readAsDataUrl(file: Blob, readError: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error(readError)));
    reader.onerror = () => reject(new Error(readError));
    reader.readAsDataURL(file);
  });
}

function decode(dataUrl: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 && img.naturalHeight > 0 ? img : null);
    img.onerror = () => resolve(null);
    img.src = dataUrl;
  });
}

// The data URL to send for an image file. Fails only when the file cannot be read (with options.readError); a
// picture that cannot be decoded or re-encoded is sent as read.
export async function prepareImage(file: Blob, options: ImageOptions): Promise<string> {
  const read = await readAsDataUrl(file, options.readError);
  if (file.size <= options.keepBytes) return read;
  const img = await decode(read);
  if (!img) return read;
  const size = scaledSize(img.naturalWidth, img.naturalHeight, options.maxWidth);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return read;
  ctx.drawImage(img, 0, 0, size.width, size.height);
  return smallerEncoding(
    read,
    (type, quality) => {
      if (type === "image/jpeg") {
        // JPEG has no transparency: transparent parts become white, not black.
        ctx.globalCompositeOperation = "destination-over";
        ctx.fillStyle = "#fff";
        ctx.fillRect(0, 0, size.width, size.height);
      }
      return canvas.toDataURL(type, quality);
    },
    options.quality,
  );
}
