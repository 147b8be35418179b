import { describe, expect, it } from "vitest";
import { DRAW_STEP_CHARS, advance, drawnBlocks, type Drawn } from "../../../src/kit/markdown/drawing";

const STEP = DRAW_STEP_CHARS;
// Blocks of the given lengths (their text does not matter to a step, only their length).
const blocks = (...lengths: number[]) => lengths.map((length, i) => String(i % 10).repeat(length));
const none = () => false;

describe("a step of drawing", () => {
  it.each<[string, number[], Drawn, (index: number) => boolean, Drawn]>([
    ["short blocks all fit in one step", [100, 200, 300], { whole: 0, part: 0 }, none, { whole: 3, part: 0 }],
    ["blocks up to a step, the next one waits", [STEP / 2, STEP / 2, 10], { whole: 0, part: 0 }, none, { whole: 2, part: 0 }],
    ["a first block near a step's size is drawn whole at once", [STEP - 1, STEP - 1], { whole: 0, part: 0 }, none, { whole: 1, part: 0 }],
    ["a block that does not fit after others waits for the next step", [100, STEP - 50], { whole: 0, part: 0 }, none, { whole: 1, part: 0 }],
    ["a block larger than a step is drawn a step's characters at a time", [3 * STEP], { whole: 0, part: 0 }, none, { whole: 0, part: STEP }],
    ["its drawing goes on where it stood", [3 * STEP], { whole: 0, part: STEP }, none, { whole: 0, part: 2 * STEP }],
    ["its last step ends it and draws what fits after", [3 * STEP, 100], { whole: 0, part: 2 * STEP + 200 }, none, { whole: 2, part: 0 }],
    ["a step ending exactly with a block leaves the next one", [3 * STEP, 100], { whole: 0, part: 2 * STEP }, none, { whole: 1, part: 0 }],
    ["blocks in boxes off the page cost nothing", [STEP, STEP, STEP, 10], { whole: 0, part: 0 }, (i) => i < 3, { whole: 4, part: 0 }],
    ["nothing left: the step stays where it is", [10, 20], { whole: 2, part: 0 }, none, { whole: 2, part: 0 }],
  ])("%s", (_, lengths, from, free, expected) => {
    expect(advance(blocks(...lengths), from, free)).toEqual(expected);
  });
});

describe("how many blocks are on the page", () => {
  it.each<[Drawn, number]>([
    [{ whole: 0, part: 0 }, 0],
    [{ whole: 3, part: 0 }, 3],
    [{ whole: 3, part: 1 }, 4],
  ])("%o: %i", (drawn, count) => {
    expect(drawnBlocks(drawn)).toBe(count);
  });
});
