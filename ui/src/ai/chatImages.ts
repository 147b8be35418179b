import type { PromptImage } from "./types";

// Images attached to a chat turn.

export const MAX_IMAGES = 4;
export const KEEP_AS_IS_BYTES = 450 * 1024;
const MAX_WIDTH = 1400;

// The media type and Base64 data of a data URL; null without a comma.
export function splitDataUrl(url: string): PromptImage | null {
  const comma = url.indexOf(",");
  if (comma < 0) return null;
  const head = url.slice(0, comma).toLowerCase();
  const mediaType = head.includes("image/jpeg") || head.includes("image/jpg")
    ? "image/jpeg"
    : head.includes("image/webp")
      ? "image/webp"
      : "image/png";
  return { mediaType, data: url.slice(comma + 1) };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("Không đọc được ảnh."));
    reader.readAsDataURL(file);
  });
}

function decode(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = url;
  });
}

// Re-encodes a large picture at most 1400 pixels wide. WebKitGTK's canvas answers a WebP request with PNG, which
// can be larger than the original: then JPEG is used, so a picture never grows past what a turn may carry.
async function shrink(url: string): Promise<string> {
  const image = await decode(url);
  if (!image || !image.naturalWidth || !image.naturalHeight) return url;
  const scale = image.naturalWidth > MAX_WIDTH ? MAX_WIDTH / image.naturalWidth : 1;
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
  const context = canvas.getContext("2d");
  if (!context) return url;
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const webp = canvas.toDataURL("image/webp", 0.88);
  if (webp.startsWith("data:image/webp")) return webp;
  return canvas.toDataURL("image/jpeg", 0.88);
}

// One attached file ready for a turn, or null when it is not an image.
export async function prepareChatImage(file: File): Promise<PromptImage | null> {
  if (!file.type.startsWith("image/")) return null;
  const url = await readAsDataUrl(file);
  return splitDataUrl(file.size <= KEEP_AS_IS_BYTES ? url : await shrink(url));
}
