// Text colours of the theme against the backgrounds they are written on, in both themes: every pair meets WCAG AA
// for normal text (4.5:1). The ratios are computed from the tokens in the style sheet itself.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

type Oklch = [number, number, number];

// The tests run from the page's folder.
const css = readFileSync(resolve(process.cwd(), "src/styles/index.css"), "utf8");

function tokensIn(block: string): Record<string, Oklch> {
  const out: Record<string, Oklch> = {};
  for (const m of block.matchAll(/--color-([a-z-]+):\s*oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)/g))
    out[m[1]] = [Number(m[2]) / 100, Number(m[3]), Number(m[4])];
  return out;
}

const light = tokensIn(css.slice(css.indexOf("@theme"), css.indexOf("@layer base")));
const dark = { ...light, ...tokensIn(css.slice(css.indexOf(".dark {"), css.indexOf("color-scheme: dark"))) };

// OKLCH → OKLab → linear sRGB (clipped to the gamut) → relative luminance.
function luminance([L, C, h]: Oklch): number {
  const a = C * Math.cos((h * Math.PI) / 180);
  const b = C * Math.sin((h * Math.PI) / 180);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const clip = (x: number) => Math.min(1, Math.max(0, x));
  const red = clip(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s);
  const green = clip(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s);
  const blue = clip(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s);
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
}

function contrast(x: Oklch, y: Oklch): number {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

const surfaces = ["bg", "bg-subtle", "surface", "surface-raised"];
// Each text colour on the plain surfaces, a tone also on its own soft background (callouts, badges), and the text
// of a filled accent button.
const pairs: [string, string][] = [
  ...["fg", "muted", "faint", "accent", "success", "warning", "danger"].flatMap((text) =>
    surfaces.map((bg): [string, string] => [text, bg]),
  ),
  ...["accent", "success", "warning", "danger"].map((tone): [string, string] => [tone, `${tone}-soft`]),
  ["accent-fg", "accent"],
  ["accent-fg", "accent-hover"],
];

describe.each([
  ["light", light],
  ["dark", dark],
] as const)("%s theme", (_, tokens) => {
  it.each(pairs)("%s on %s meets 4.5:1", (text, bg) => {
    expect(tokens[text], text).toBeDefined();
    expect(tokens[bg], bg).toBeDefined();
    expect(contrast(tokens[text], tokens[bg])).toBeGreaterThanOrEqual(4.5);
  });
});

describe("contrast", () => {
  it("gives the known extremes", () => {
    expect(contrast([1, 0, 0], [0, 0, 0])).toBeCloseTo(21, 1);
    expect(contrast([0.5, 0, 0], [0.5, 0, 0])).toBe(1);
  });
});
