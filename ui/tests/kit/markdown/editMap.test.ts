import fc from "fast-check";
import { describe, expect, it } from "vitest";
// The package's own edit map, by its path (its name resolves to the page's).
import { EditMap as PackageEditMap } from "../../../node_modules/micromark-util-edit-map/index.js";
import { EditMap } from "../../../src/kit/markdown/editMap";
import type { Event } from "micromark-util-types";

const event = (n: number) => ["enter", { type: `t${n}` }, {}] as unknown as Event;

describe("the parser's edit map", () => {
  it("applies any edits exactly as the package's does", () => {
    const edit = fc.record({
      at: fc.nat(40),
      remove: fc.nat(6),
      add: fc.array(fc.nat(1000), { maxLength: 4 }),
      before: fc.boolean(),
    });
    fc.assert(
      fc.property(fc.nat(40), fc.array(edit, { maxLength: 8 }), (length, edits) => {
        const ours = Array.from({ length }, (_, i) => event(i));
        const theirs = ours.slice();
        const mine = new EditMap();
        const reference = new PackageEditMap();
        // Edits fall within the events, as the parser's do.
        for (const { at: place, remove, add, before } of edits) {
          const at = place % (length + 1);
          const added = add.map((n) => event(1000 + n));
          if (before) {
            mine.addBefore(at, remove, added.slice());
            reference.addBefore(at, remove, added.slice());
          } else {
            mine.add(at, remove, added.slice());
            reference.add(at, remove, added.slice());
          }
        }
        mine.consume(ours);
        reference.consume(theirs);
        expect(ours.map((e) => e[1].type)).toEqual(theirs.map((e) => e[1].type));
      }),
      { seed: 20261215, numRuns: 2000 },
    );
  });
});
