import { describe, expect, it } from "vitest";
import { FRAME_FALLBACK_MS, nextFrame, type FrameTimers } from "../../src/kit/nextFrame";

// Timers and frames on a clock the test moves by hand: frames at the given times (none for a hidden window), timers
// when they are due.
class HandTimers implements FrameTimers {
  time = 0;
  private ids = 0;
  private timers = new Map<number, { at: number; run: () => void }>();
  private frames = new Map<number, () => void>();
  constructor(
    private readonly frameTimes: number[] | null,
  ) {}
  get requestAnimationFrame() {
    if (this.frameTimes === null) return undefined;
    return (run: () => void) => {
      this.frames.set(++this.ids, run);
      return this.ids;
    };
  }
  cancelAnimationFrame = (id: number) => void this.frames.delete(id);
  setTimeout = (run: () => void, ms: number) => {
    this.timers.set(++this.ids, { at: this.time + ms, run });
    return this.ids;
  };
  clearTimeout = (id: number) => void this.timers.delete(id);
  advance(to: number) {
    for (;;) {
      const frameAt = (this.frameTimes ?? []).find((at) => at > this.time && at <= to);
      const timer = [...this.timers].filter(([, t]) => t.at <= to).sort((a, b) => a[1].at - b[1].at)[0];
      const timerAt = timer ? timer[1].at : Infinity;
      if (frameAt === undefined && !timer) break;
      if (frameAt !== undefined && frameAt <= timerAt) {
        this.time = frameAt;
        const due = [...this.frames.values()];
        this.frames.clear();
        for (const run of due) run();
      } else {
        this.time = timerAt;
        this.timers.delete(timer[0]);
        timer[1].run();
      }
    }
    this.time = to;
  }
  waiting() {
    return this.timers.size + this.frames.size;
  }
}

describe("work at the next frame, or a timer's end when no frame comes", () => {
  const cases: { name: string; frames: number[] | null; cancelAt?: number; ran: number[] }[] = [
    { name: "a visible window: the next frame", frames: [16, 32, 48], ran: [16] },
    { name: "frames slower than the timer: the timer", frames: [250], ran: [FRAME_FALLBACK_MS] },
    { name: "a hidden window (no frames): the timer", frames: [], ran: [FRAME_FALLBACK_MS] },
    { name: "no frames at all on the page: a short timer", frames: null, ran: [16] },
    { name: "cancelled before the frame: never", frames: [16], cancelAt: 10, ran: [] },
    { name: "cancelled in a hidden window: never", frames: [], cancelAt: 50, ran: [] },
    { name: "cancelled after it ran: nothing more", frames: [16], cancelAt: 20, ran: [16] },
  ];
  it.each(cases)("$name", ({ frames, cancelAt, ran }) => {
    const timers = new HandTimers(frames);
    const runs: number[] = [];
    const cancel = nextFrame(() => runs.push(timers.time), timers);
    if (cancelAt !== undefined) {
      timers.advance(cancelAt);
      cancel();
    }
    timers.advance(1_000);
    expect(runs).toEqual(ran);
    // The one that lost the race is dropped, not left to fire.
    expect(timers.waiting()).toBe(0);
  });
});
