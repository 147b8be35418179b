import { useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import { IMAGE_TOO_LARGE, MAX_IMAGE_BASE64, MAX_IMAGES } from "../chatImages";
import { notice } from "../chatState";
import type { ChatItem, PromptImage } from "../types";

// The images of the next turn: picked, pasted or dropped, at most four, each small enough for a turn.
export function useImageAttachments(prepareImage: (file: File) => Promise<PromptImage | null>, append: (...items: ChatItem[]) => void) {
  const [images, setImages] = useState<PromptImage[]>([]);
  const imagesRef = useRef(images);
  imagesRef.current = images;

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

  return {
    images,
    imagesRef,
    setImages,
    addFiles,
    paste,
    drop,
    remove: (index: number) => setImages((current) => current.filter((_, at) => at !== index)),
  };
}
