import { KEEP_BYTES, prepareImage, WEBP_QUALITY } from "../lib/image";
import type { PromptImage } from "./types";

// Images attached to a chat turn.

export const MAX_IMAGES = 4;
// The longest Base64 text the native side takes for one image.
export const MAX_IMAGE_BASE64 = 3_145_728;
export const IMAGE_TOO_LARGE = "Mỗi ảnh tối đa ~2 MB.";
const MAX_WIDTH = 1400;

// The media type and Base64 data of a data URL; null without a comma.
export function splitDataUrl(url: string): PromptImage | null {
  const comma = url.indexOf(",");
  if (comma < 0) return null;
  const head = url.slice(0, comma).toLowerCase();
  const mediaType =
    head.includes("image/jpeg") || head.includes("image/jpg")
      ? "image/jpeg"
      : head.includes("image/webp")
        ? "image/webp"
        : "image/png";
  return { mediaType, data: url.slice(comma + 1) };
}

// One attached file ready for a turn, or null when it is not an image. Fails when the file cannot be read.
export async function prepareChatImage(file: File): Promise<PromptImage | null> {
  if (!file.type.startsWith("image/")) return null;
  const url = await prepareImage(file, {
    keepBytes: KEEP_BYTES,
    maxWidth: MAX_WIDTH,
    quality: WEBP_QUALITY,
    readError: "Không đọc được ảnh.",
  });
  return splitDataUrl(url);
}
