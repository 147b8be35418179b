import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { packBlocks, unpackBlocks } from "../../../src/kit/markdown/pack";

const sizes = (blocks: string[], limit: number) => packBlocks(blocks, limit).map(({ ends }) => ends.length);

describe("blocks packed for the way from the parser's worker", () => {
  it("come back exactly, in order, whatever they hold", () => {
    fc.assert(
      fc.property(
        fc.array(fc.oneof(fc.string({ unit: "binary" }), fc.constantFrom("", "\0", "\ud800", "\udc00x", "\u2028", "{\"a\":\"\\n\"}")), { maxLength: 60 }),
        fc.integer({ min: 1, max: 40 }),
        (blocks, limit) => {
          const packs = packBlocks(blocks, limit);
          expect(packs.flatMap(unpackBlocks)).toEqual(blocks);
          // A pack over the limit holds one block alone; none is empty.
          for (const pack of packs) {
            expect(pack.ends.length).toBeGreaterThan(0);
            if (pack.text.length > limit) expect(pack.ends.length).toBe(1);
          }
        },
      ),
      { seed: 20261216, numRuns: 500 },
    );
  });

  it.each([
    { name: "no blocks", blocks: [], packs: [] },
    { name: "blocks filling the limit exactly", blocks: ["abcd", "efghij"], packs: [2] },
    { name: "one character past the limit", blocks: ["abcd", "efghijk"], packs: [1, 1] },
    { name: "a block longer than the limit, alone", blocks: ["a", "b".repeat(11), "c"], packs: [1, 1, 1] },
    { name: "empty blocks", blocks: ["", "", "x"], packs: [3] },
  ])("$name", ({ blocks, packs }) => {
    expect(sizes(blocks, 10)).toEqual(packs);
    expect(packBlocks(blocks, 10).flatMap(unpackBlocks)).toEqual(blocks);
  });
});
