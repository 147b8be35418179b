// The Markdown parser's cost on CommonMark's known pathological inputs (nested quotes, nested lists and list
// markers in a row, lazy lines, emphasis, brackets, backticks, links, images, tables, footnotes), at doubling sizes:
// the page's parse (the bound, then the parser, then the trees the page draws: `markdownBlocks`) beside the same
// parser alone without the bound (the reference: remark with GFM, no trees; stopped once a size costs 10 s). Each size is timed in turns,
// ours then the reference, in CPU time of this process. The growth ratio is the time of a size over the time of half
// that size: 2 is linear, 4 quadratic. An ordinary answer of the same sizes is printed for scale.
// Goal: every shape grows near linearly (ratio at most about 2.5 between the largest sizes), and costs about what an
// ordinary answer of its size does.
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

// The page's modules, built as the page builds them (its aliases included) into one file for Node, and the parser
// alone (remark with GFM, no bound: the reference). Built beside the page's packages so that they resolve.
const out = mkdtempSync(join(ui, "node_modules", ".pelko-bench-"));
const entry = join(out, "entry.ts");
writeFileSync(
  entry,
  [
    `export { markdownBlocks } from ${JSON.stringify(join(ui, "src/kit/markdown/tree.ts"))};`,
    `export { boundMarkdown } from ${JSON.stringify(join(ui, "src/kit/markdown/bound.ts"))};`,
    `import remarkGfm from "remark-gfm";`,
    `import remarkParse from "remark-parse";`,
    `import { unified } from "unified";`,
    `const parser = unified().use(remarkParse).use(remarkGfm);`,
    `export const reference = (text: string) => parser.parse(text);`,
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
const { markdownBlocks, boundMarkdown, reference } = loaded;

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
const REFERENCE_STOP_MS = 10_000;

const sizes = [];
for (let n = 4_000; n <= largest; n *= 2) sizes.push(n);

printLoad();
console.log(`sizes: ${sizes.map((n) => n.toLocaleString("en")).join(", ")} characters; CPU ms of this process; ratio: a size over half of it`);
markdownBlocks(ordinary(20_000));
const rows = [["ordinary answer", ordinary], ...Object.entries(SHAPES)];
let worst = 0;
for (const [name, make] of rows) {
  if (only && !name.includes(only)) continue;
  const ours = [];
  const theirs = [];
  let cut = false;
  let stopped = false;
  for (const n of sizes) {
    const text = make(n);
    cut ||= boundMarkdown(text) !== text;
    ours.push(time(markdownBlocks, text));
    if (stopped) theirs.push(null);
    else {
      const t = time(reference, text);
      theirs.push(t);
      stopped = !(t < REFERENCE_STOP_MS);
    }
  }
  const ratios = ours.slice(1).map((t, i) => t / ours[i]);
  const last = ratios.length ? ratios[ratios.length - 1] : NaN;
  if (name !== "ordinary answer") worst = Math.max(worst, last);
  const perMb = (ours[ours.length - 1] / sizes[sizes.length - 1]) * 1e6;
  const cell = (t) => (t === null ? "-" : Number.isNaN(t) ? "throw" : t.toFixed(0)).padStart(6);
  console.log(`${name} (${cut ? "cut" : "as it is"})`);
  console.log(`  ours      ${ours.map(cell).join(" ")} ms | ratios ${ratios.map((r) => r.toFixed(2)).join(" ")} | ${(perMb / 1000).toFixed(1)} s a MB`);
  const theirRatios = theirs.slice(1).map((t, i) => (t === null || theirs[i] === null ? "-" : (t / theirs[i]).toFixed(2)));
  console.log(`  reference ${theirs.map(cell).join(" ")} ms | ratios ${theirRatios.join(" ")} (parser alone, no bound)`);
}
printLoad();
console.log(`largest growth ratio between the two largest sizes: ${worst.toFixed(2)} (2 is linear)`);
