// Splits Markdown text at blank lines that lie outside fenced code blocks. While an answer streams, every block
// but the last is finished and keeps its text, so only the growing last block needs parsing again.
export function splitMarkdownBlocks(text: string): string[] {
  const blocks: string[] = [];
  let fence: string | null = null;
  let start = 0;
  let lineStart = 0;
  while (lineStart <= text.length) {
    let lineEnd = text.indexOf("\n", lineStart);
    if (lineEnd < 0) lineEnd = text.length;
    const line = text.slice(lineStart, lineEnd);
    const marker = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (marker) {
      if (fence === null) fence = marker[1];
      else if (marker[1][0] === fence[0] && marker[1].length >= fence.length && line.trim() === marker[1]) fence = null;
    } else if (fence === null && line.trim() === "") {
      if (lineStart > start) blocks.push(text.slice(start, lineStart));
      start = lineEnd + 1;
    }
    if (lineEnd === text.length) break;
    lineStart = lineEnd + 1;
  }
  if (start < text.length) blocks.push(text.slice(start));
  return blocks.filter((block) => block.trim() !== "");
}

const FILE_PATH = /^[A-Za-z0-9_./\\-]+\.[A-Za-z0-9]{1,8}$/;

// Inline code that names a project file ("src/app.ts"): letters, digits, "_", ".", "/", "\" and "-", ending in an
// extension, with at least one "/". Gives the path with "/" separators, or null.
export function inlineFilePath(code: string): string | null {
  if (!FILE_PATH.test(code) || !code.includes("/")) return null;
  return code.replace(/\\/g, "/");
}
