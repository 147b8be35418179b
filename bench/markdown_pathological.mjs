// The page's Markdown against markdown-it on CommonMark's known pathological inputs (nested quotes, nested lists
// and list markers in a row, lazy lines, emphasis, brackets, backticks, links, images, tables, footnotes), on short
// lines and short list items, and on an ordinary answer, at doubling sizes: the page's parse (the parser, then the
// trees the page draws: `markdownBlocks`) beside markdown-it with its GFM pieces (tables, strikethrough, linkify) rendering
// HTML from the same text (the reference). Each size is timed in turns, ours then the reference, in CPU time of this
// process. Printed per shape: both times, ours over the reference at each size, and the growth ratio (the time of a
// size over the time of half that size: 2 is linear, 4 quadratic); "notice" marks a shape the page shows in part as
// its source (nesting or table cells past the page's bounds).
// Goal: every shape within 2x markdown-it's time, growing near linearly (ratio about 2 between the largest sizes).
// Usage: node bench/markdown_pathological.mjs [largest size in characters, default 256000] [shape name filter]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { printLoad } from "./lib.mjs";

const here = new URL(".", import.meta.url).pathname;
const ui = join(here, "..", "ui");
const largest = Number(process.argv[2] ?? 256_000);
const only = process.argv[3];

// The page's modules, built as the page builds them (its aliases included) into one file for Node, and markdown-it
// (the reference). Built beside the page's packages so that they resolve.
const out = mkdtempSync(join(ui, "node_modules", ".pelko-bench-"));
const entry = join(out, "entry.ts");
writeFileSync(
  entry,
  [
    `export { markdownBlocks } from ${JSON.stringify(join(ui, "src/kit/markdown/tree.ts"))};`,
    `import markdownIt from "markdown-it";`,
    `const reference = markdownIt({ html: true, linkify: true });`,
    `export const render = (text: string) => reference.render(text);`,
  ].join("\n"),
);
let loaded;
try {
  const { build } = await import(pathToFileURL(createRequire(join(ui, "package.json")).resolve("vite")).href);
  await build({
    root: ui,
    configFile: join(ui, "vite.config.ts"),
    logLevel: "warn",
    ssr: { noExternal: true },
    build: {
      ssr: entry,
      outDir: join(out, "dist"),
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { entryFileNames: "bench.mjs" } },
    },
  });
  loaded = await import(pathToFileURL(join(out, "dist", "bench.mjs")).href);
} finally {
  rmSync(out, { recursive: true, force: true });
}
const { markdownBlocks, render: reference } = loaded;

const repeat = (unit, times) => unit.repeat(Math.max(0, Math.floor(times)));
const SHAPES = {
  "nested quotes": (n) => repeat(">", n) + " a",
  "nested quotes, spaced": (n) => repeat("> ", n / 2) + "a",
  "quote, lazy lines": (n) => "> a\n" + repeat("b\n", n / 2),
  "list, lazy lines": (n) => "- a\n" + repeat("b\n", n / 2),
  "list markers in a row": (n) => repeat("- ", n / 2) + "a",
  "list markers after a list item's fence": (n) => "- a\n\n  ```\n" + repeat("- ", n / 2) + "a",
  "lazy lines after a line indented into an item": (n) => "- a\n\n  b\n" + repeat("c\n", n / 2),
  "ordered markers in a row": (n) => repeat("1. ", n / 3) + "a",
  "nested lists by indent": (n) => {
    const lines = [];
    for (let i = 0, size = 0; size < n; i++) {
      const line = repeat(" ", i * 2) + "- a";
      lines.push(line);
      size += line.length + 1;
    }
    return lines.join("\n");
  },
  "nested emphasis": (n) => repeat("*", n / 2) + "a" + repeat("*", n / 2),
  "emphasis closers, no openers": (n) => repeat("a_ ", n / 3),
  "emphasis openers, no closers": (n) => repeat("_a ", n / 3),
  "mismatched emphasis": (n) => repeat("*a_ ", n / 4),
  "emphasis and brackets": (n) => repeat("*[", n / 2),
  "nested brackets": (n) => repeat("[", n / 2) + "a" + repeat("]", n / 2),
  "link closers, no openers": (n) => repeat("a]", n / 2),
  "link openers, no closers": (n) => repeat("[a", n / 2),
  "nested links": (n) => repeat("[", n / 6) + "a" + repeat("](u)", n / 6),
  "nested images": (n) => repeat("![", n / 6) + "a" + repeat("](u)", n / 6),
  "unclosed links": (n) => repeat("[a](<b", n / 6),
  "link openers and emphasis closers": (n) => repeat("[ a_", n / 4),
  backticks: (n) => {
    let s = "";
    for (let i = 1; s.length < n; i++) s += "e" + repeat("`", i);
    return s;
  },
  "backtick runs": (n) => repeat("` ``", n / 4),
  "wide table": (n) => repeat("|a", n / 8) + "|\n" + repeat("|-", n / 8) + "|\n" + repeat("a\n", n / 4),
  "long table": (n) => "|a|b|\n|-|-|\n" + repeat("|x|y|\n", n / 6),
  "setext headings": (n) => repeat("a\n=\n", n / 4),
  "footnote definitions": (n) => repeat("[^a]: ", n / 6),
  "reference definitions": (n) => repeat("[a]: u\n", n / 14) + repeat("[a] ", n / 8),
  "short lines, one paragraph": (n) => repeat("ab cd\n", n / 6),
  "short list items": (n) => repeat("- a\n", n / 4),
  "short loose list items": (n) => repeat("- a\n\n", n / 5),
  "code spans": (n) => repeat("`id_x` ", n / 7),
  "bold words": (n) => repeat("**từ** ", n / 7),
  "addresses in text": (n) => repeat("www.a.vn http://b.vn/c_d ", n / 25),
  "an address of punctuation": (n) => "http://a.vn/" + repeat("._!", n / 3) + "x",
  "e-mail addresses": (n) => repeat("a.b@c.d ", n / 8),
};
const ordinaryUnit =
  "Đây là một câu văn bình thường với **chữ đậm**, `mã` và [liên kết](https://a.example/x). ".repeat(6) +
  "\n\n- mục một với *nhấn mạnh*\n- mục hai\n  - mục con\n\n> trích dẫn\n\n```ts\nconst a = 1;\n```\n\n";
const ordinary = (n) => ordinaryUnit.repeat(Math.ceil(n / ordinaryUnit.length)).slice(0, n);

const cpuMs = (work) => {
  const start = process.cpuUsage();
  work();
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1000;
};
const time = (parse, text) => {
  try {
    return cpuMs(() => parse(text));
  } catch {
    return NaN; // the parser's stack overflowed
  }
};
const sizes = [];
for (let n = 4_000; n <= largest; n *= 2) sizes.push(n);

printLoad();
console.log(`sizes: ${sizes.map((n) => n.toLocaleString("en")).join(", ")} characters; CPU ms of this process; growth: a size over half of it`);
markdownBlocks(ordinary(20_000));
reference(ordinary(20_000));
const rows = [["ordinary answer", ordinary], ...Object.entries(SHAPES)];
let worstGrowth = 0;
let worstRatio = 0;
const cell = (t) => (Number.isNaN(t) ? "throw" : t.toFixed(0)).padStart(6);
for (const [name, make] of rows) {
  if (only && !name.includes(only)) continue;
  const ours = [];
  const theirs = [];
  let notice = false;
  for (const n of sizes) {
    const text = make(n);
    ours.push(time(markdownBlocks, text));
    theirs.push(time(reference, text));
    notice ||= markdownBlocks(text.slice(0, 4_000)).some((block) => block.includes("pelko-markdown-notice"));
  }
  const growth = ours.slice(1).map((t, i) => t / ours[i]);
  const last = growth.length ? growth[growth.length - 1] : NaN;
  worstGrowth = Math.max(worstGrowth, last);
  // Over the three largest sizes together: the small ones are a few milliseconds, within the timer's noise.
  const sum = (list) => list.slice(-3).reduce((a, b) => a + b, 0);
  const ratio = sum(ours) / sum(theirs);
  // markdown-it drops what is nested past its 100 levels (the rest of the text: it costs it nothing), the page shows
  // it: no ratio there.
  const largestText = make(sizes[sizes.length - 1]);
  const dropped = reference(largestText).length < largestText.length / 2;
  if (!dropped) worstRatio = Math.max(worstRatio, ratio);
  const perMb = (ours[ours.length - 1] / sizes[sizes.length - 1]) * 1e6;
  const summary = dropped ? "markdown-it drops most of the text (nested past its limit)" : `${ratio.toFixed(2)}x markdown-it`;
  console.log(`${name}${notice ? " (notice)" : ""}: ${summary}`);
  console.log(`  ours       ${ours.map(cell).join(" ")} ms | growth ${growth.map((r) => r.toFixed(2)).join(" ")} | ${(perMb / 1000).toFixed(2)} s a MB`);
  console.log(`  markdown-it${theirs.map(cell).join(" ")} ms | ours/markdown-it ${ours.map((t, i) => (t / theirs[i]).toFixed(2)).join(" ")}`);
}
printLoad();
console.log(`largest growth between the two largest sizes: ${worstGrowth.toFixed(2)} (2 is linear); largest ratio to markdown-it (three largest sizes): ${worstRatio.toFixed(2)}`);
