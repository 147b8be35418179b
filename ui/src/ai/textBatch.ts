import { nextFrame } from "../kit/nextFrame";

// An answer's text deltas, gathered and applied together. Every application renders the pane, draws the answer's
// growing block again and paints it, whatever the size of the delta: an agent sends a delta every few tens of
// milliseconds, so they are applied at most once a frame and at most once per `TEXT_APPLY_MS`. Each application
// takes everything gathered so far, so the answer never falls behind the stream by more than that.
export const TEXT_APPLY_MS = 100;

export interface TextBatchClock {
  now(): number;
  // Calls `run` once, after at least `delayMs` and at the start of a frame (or, when no frame comes, a hidden
  // window's, a short while later: `nextFrame`); answers a way to cancel it.
  later(delayMs: number, run: () => void): () => void;
}

export const pageClock: TextBatchClock = {
  now: () => performance.now(),
  later(delayMs, run) {
    if (delayMs <= 0) return nextFrame(run);
    let cancelFrame: (() => void) | null = null;
    const timer = window.setTimeout(() => (cancelFrame = nextFrame(run)), delayMs);
    return () => {
      window.clearTimeout(timer);
      cancelFrame?.();
    };
  },
};

export class TextBatch {
  private pending = "";
  private lastApplied = -Infinity;
  private cancel: (() => void) | null = null;

  constructor(
    private readonly apply: (text: string) => void,
    private readonly clock: TextBatchClock = pageClock,
  ) {}

  push(text: string): void {
    if (!text) return;
    this.pending += text;
    if (this.cancel) return;
    const wait = Math.max(0, this.lastApplied + TEXT_APPLY_MS - this.clock.now());
    this.cancel = this.clock.later(wait, () => {
      this.cancel = null;
      this.flush();
    });
  }

  // Applies what was gathered now (another event must follow the text before it), and drops the waiting turn.
  flush(): void {
    this.cancel?.();
    this.cancel = null;
    if (!this.pending) return;
    const text = this.pending;
    this.pending = "";
    this.lastApplied = this.clock.now();
    this.apply(text);
  }

  // The pane is gone: nothing more is applied.
  dispose(): void {
    this.cancel?.();
    this.cancel = null;
    this.pending = "";
  }
}
