// Work that should be shown at the start of a frame (a batch of streamed text, a terminal's new lines). A hidden or
// minimised window gets no frames at all, so a timer races the frame: whichever comes first runs the work, once, and
// the other is dropped. Without frames at all (a page with no `requestAnimationFrame`) a short timer stands in.
export const FRAME_FALLBACK_MS = 100;
const NO_FRAMES_MS = 16;

export interface FrameTimers {
  requestAnimationFrame?: (run: () => void) => number;
  cancelAnimationFrame?: (id: number) => void;
  setTimeout: (run: () => void, ms: number) => number;
  clearTimeout: (id: number) => void;
}

const pageTimers: FrameTimers = {
  get requestAnimationFrame() {
    return typeof window.requestAnimationFrame === "function" ? (run: () => void) => window.requestAnimationFrame(run) : undefined;
  },
  cancelAnimationFrame: (id) => window.cancelAnimationFrame(id),
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (id) => window.clearTimeout(id),
};

// Calls `run` once, at the next frame or after `FRAME_FALLBACK_MS`, whichever comes first; answers a way to cancel it.
export function nextFrame(run: () => void, timers: FrameTimers = pageTimers): () => void {
  const frame = timers.requestAnimationFrame;
  if (!frame) {
    const timer = timers.setTimeout(run, NO_FRAMES_MS);
    return () => timers.clearTimeout(timer);
  }
  let frameId = 0;
  let timer = 0;
  let done = false;
  const cancel = () => {
    if (done) return;
    done = true;
    timers.cancelAnimationFrame?.(frameId);
    timers.clearTimeout(timer);
  };
  const once = () => {
    if (done) return;
    cancel();
    run();
  };
  frameId = frame(once);
  timer = timers.setTimeout(once, FRAME_FALLBACK_MS);
  return cancel;
}
