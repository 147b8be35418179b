import { afterEach, describe, expect, it, vi } from "vitest";
import { TEXT_APPLY_MS, TextBatch, type TextBatchClock } from "../../src/ai/textBatch";

// A clock the test moves by hand: `later` waits for its delay, then for the next frame (every 16 ms).
class HandClock implements TextBatchClock {
  time = 0;
  private waiting: { at: number; run: () => void; cancelled: boolean }[] = [];
  now = () => this.time;
  later(delayMs: number, run: () => void) {
    const due = this.time + delayMs;
    const entry = { at: Math.ceil(due / 16) * 16 + (due % 16 === 0 ? 16 : 0), run, cancelled: false };
    this.waiting.push(entry);
    return () => {
      entry.cancelled = true;
    };
  }
  advance(to: number) {
    for (;;) {
      const next = this.waiting.filter((w) => !w.cancelled && w.at <= to).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      this.waiting.splice(this.waiting.indexOf(next), 1);
      this.time = next.at;
      next.run();
    }
    this.time = to;
  }
  pending() {
    return this.waiting.filter((w) => !w.cancelled).length;
  }
}

// Steps: at a time, a delta ("+text"), another event ("flush") or the pane going away ("dispose").
type Step = [number, string];

function play(steps: Step[], until: number) {
  const clock = new HandClock();
  const applied: [number, string][] = [];
  const batch = new TextBatch((text) => applied.push([clock.now(), text]), clock);
  for (const [at, what] of steps) {
    clock.advance(at);
    if (what === "flush") batch.flush();
    else if (what === "dispose") batch.dispose();
    else batch.push(what.slice(1));
  }
  clock.advance(until);
  return { applied, waiting: clock.pending() };
}

describe("text deltas applied together", () => {
  const cases: { name: string; steps: Step[]; until?: number; applied: [number, string][] }[] = [
    {
      name: "the first delta is applied at the next frame",
      steps: [[5, "+a"]],
      applied: [[16, "a"]],
    },
    {
      name: "deltas of one frame are applied together",
      steps: [
        [1, "+a"],
        [2, "+b"],
        [3, "+c"],
      ],
      applied: [[16, "abc"]],
    },
    {
      name: "an agent's rate (a delta every 50 ms) is applied ten times a second at most, nothing lost",
      steps: [0, 50, 100, 150, 200, 250, 300].map((at, i): Step => [at, `+${i}`]),
      until: 1_000,
      applied: [
        [16, "0"],
        [128, "12"],
        [240, "34"],
        [352, "56"],
      ],
    },
    {
      name: "after a pause, a delta is applied at the next frame again",
      steps: [
        [0, "+a"],
        [500, "+b"],
      ],
      applied: [
        [16, "a"],
        [512, "b"],
      ],
    },
    {
      name: "another event applies what was gathered at once, and the waiting turn is dropped",
      steps: [
        [0, "+a"],
        [20, "+b"],
        [30, "flush"],
        [40, "+c"],
      ],
      until: 400,
      applied: [
        [16, "a"],
        [30, "b"],
        [144, "c"],
      ],
    },
    {
      name: "a flush with nothing gathered applies nothing",
      steps: [[10, "flush"]],
      applied: [],
    },
    {
      name: "an empty delta asks for nothing",
      steps: [[10, "+"]],
      applied: [],
    },
    {
      name: "nothing is applied once the pane is gone",
      steps: [
        [0, "+a"],
        [5, "dispose"],
      ],
      applied: [],
    },
  ];
  it.each(cases)("$name", ({ steps, until, applied }) => {
    const run = play(steps, until ?? 1_000);
    expect(run.applied).toEqual(applied);
    expect(run.waiting).toBe(0);
  });

  it("a fast stream keeps up: every delta applied within the interval and a frame of its arrival", () => {
    const clock = new HandClock();
    let text = "";
    const batch = new TextBatch((delta) => (text += delta), clock);
    let sent = "";
    for (let i = 0; i < 2_000; i++) {
      clock.advance(i * 3);
      const delta = `${i % 10}`;
      sent += delta;
      batch.push(delta);
      // What was sent more than an interval and a frame ago is on the page.
      clock.advance(i * 3 + 1);
    }
    const behind = sent.length - text.length;
    expect(behind).toBeLessThanOrEqual(Math.ceil((TEXT_APPLY_MS + 16) / 3) + 1);
    clock.advance(10_000);
    expect(text).toBe(sent);
  });
});

describe("text deltas on the page's own clock", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  // A hidden or minimised window gets no frames: the text is applied all the same, not held until it shows.
  it.each([
    { name: "a visible window: at its next frame", frames: true, at: 16 },
    { name: "a hidden window (no frames): a short while later", frames: false, at: 100 },
  ])("$name", ({ frames, at }) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => (frames ? window.setTimeout(run, 16) : 1));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => (frames ? window.clearTimeout(id) : undefined));
    const applied: string[] = [];
    const batch = new TextBatch((text) => applied.push(text));
    batch.push("a");
    vi.advanceTimersByTime(at - 1);
    expect(applied).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(applied).toEqual(["a"]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
