import { describe, expect, it } from "vitest";
import { prepareImage, scaledSize, smallerEncoding } from "../../src/lib/image";

const original = "data:image/png;base64," + "A".repeat(1000);

describe("image preparation", () => {
  it.each<[number, number, number, { width: number; height: number }]>([
    [2400, 1200, 1200, { width: 1200, height: 600 }],
    [1200, 900, 1200, { width: 1200, height: 900 }],
    [800, 3000, 1200, { width: 800, height: 3000 }],
    [5000, 1, 1200, { width: 1200, height: 1 }],
    [1401, 700, 1400, { width: 1400, height: 700 }],
  ])("%d×%d within %d", (w, h, max, size) => expect(scaledSize(w, h, max)).toEqual(size));

  it.each<[string, Record<string, string>, string]>([
    ["WebP, smaller", { "image/webp": "data:image/webp;base64,AAAA" }, "data:image/webp;base64,AAAA"],
    [
      "PNG given for WebP: JPEG instead",
      { "image/webp": "data:image/png;base64," + "B".repeat(2000), "image/jpeg": "data:image/jpeg;base64,CC" },
      "data:image/jpeg;base64,CC",
    ],
    [
      "JPEG larger than the original: the original",
      { "image/webp": "data:image/png;base64,B", "image/jpeg": "data:image/jpeg;base64," + "C".repeat(1200) },
      original,
    ],
    ["WebP as large as the original: the original", { "image/webp": "data:image/webp;" + "D".repeat(original.length - 16) }, original],
    ["nothing encodable", { "image/webp": "data:,", "image/jpeg": "data:," }, original],
  ])("%s", (_name, answers, expected) => {
    const asked: string[] = [];
    const out = smallerEncoding(
      original,
      (type, quality) => {
        asked.push(`${type}@${quality}`);
        return answers[type] ?? "data:,";
      },
      0.88,
    );
    expect(out).toBe(expected);
    expect(asked.every((a) => a.endsWith("@0.88"))).toBe(true);
  });

  it("an encoder that throws keeps the original", () => {
    expect(smallerEncoding(original, () => {
      throw new Error("tainted");
    }, 0.88)).toBe(original);
  });

  it("a small file is sent as read; an unreadable one fails with the given text", async () => {
    const small = new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" });
    const opts = { keepBytes: 460800, maxWidth: 1200, quality: 0.88, readError: "Không đọc được file ảnh." };
    await expect(prepareImage(small, opts)).resolves.toBe("data:image/png;base64,AQID");
    const broken = new Blob(["x"]);
    const reader = globalThis.FileReader;
    class Failing {
      onerror: (() => void) | null = null;
      readAsDataURL() {
        setTimeout(() => this.onerror?.());
      }
    }
    globalThis.FileReader = Failing as unknown as typeof FileReader;
    try {
      await expect(prepareImage(broken, opts)).rejects.toThrow("Không đọc được file ảnh.");
    } finally {
      globalThis.FileReader = reader;
    }
  });
});
