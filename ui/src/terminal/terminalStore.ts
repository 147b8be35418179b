import { getBridge, type NativeBridge } from "../native/bridge";
import { nextFrame } from "../kit/nextFrame";
import { errorText, invokeCommand } from "../native/invoke";
import {
  appendLines,
  doneText,
  EXIT_STOPPED,
  exitCodeOf,
  KEEP_LINES,
  KEEP_ON_START,
  pushHistory,
  shownText,
  skippedText,
  type Skipped,
  type TerminalLine,
  type TerminalStream,
} from "./history";

// The local terminal's runs, kept for the page's lifetime rather than the panel's. The native side runs one
// command at a time for the whole app and its "local-term" events carry no run identity: a new command stops the
// previous one, whose "done" arrives later. If the panel forgot a run when it closed, that late "done" would end
// the next run shown. So the runs live here, one terminal per project root: closing the panel hides its terminal,
// reopening shows it as it is (still running, with the output that arrived meanwhile), and a command is started
// only once every earlier run has reported its end, so each "done" belongs to exactly one run.

export interface TerminalState {
  lines: TerminalLine[];
  history: string[];
  running: boolean;
  // Waiting for an earlier run (of another project) to end before this one starts.
  waiting: boolean;
  lastCommand: string | null;
  exitCode: number | null;
}

const EMPTY: TerminalState = {
  lines: [],
  history: [],
  running: false,
  waiting: false,
  lastCommand: null,
  exitCode: null,
};

type Incoming =
  | {
      kind: "line";
      stream: TerminalStream;
      text: string;
      skipped?: Skipped;
      more?: boolean;
      cont?: boolean;
      bytes?: number;
    }
  | { kind: "done"; exitCode: number };

const terminals = new Map<string, TerminalState>();
const watchers = new Map<string, Set<() => void>>();
// Roots whose runs were started and have not reported "done", oldest first.
const outstanding: string[] = [];
// The root that received the last run's output, for lines arriving when no run is known (after a page reload).
let lastOwner: string | null = null;
// A start waiting for the runs above to end.
let pendingStart: { root: string; command: string } | null = null;
// Events are applied in arrival order but shown at most once per frame: a command printing thousands of lines
// must not render once per line.
let queue: Incoming[] = [];
let flushScheduled = false;
let lineId = 0;
// Whether the last line of each stream was a piece of a long line that goes on in the next one.
const open = { stdout: false, stderr: false };
let listening: { bridge: NativeBridge; ready: Promise<void> } | null = null;

function stateOf(root: string): TerminalState {
  return terminals.get(root) ?? EMPTY;
}

function put(root: string, next: TerminalState): void {
  terminals.set(root, next);
  for (const w of [...(watchers.get(root) ?? [])]) w();
}

function line(stream: TerminalStream, text: string): TerminalLine {
  lineId += 1;
  return { id: lineId, stream, text };
}

function ensureListening(): Promise<void> {
  const bridge = getBridge();
  if (listening?.bridge === bridge) return listening.ready;
  // Another bridge (a test installing its own): what was known about runs belongs to the old one.
  queue = [];
  outstanding.length = 0;
  pendingStart = null;
  const ready = bridge.listen("local-term", (delivery) => receive(delivery?.payload)).then(
    () => {},
    () => {},
  );
  listening = { bridge, ready };
  return ready;
}

function outputLine(p: Record<string, unknown>): Incoming {
  const stream = p.stream === "stderr" ? "stderr" : "stdout";
  const more = p.more === true;
  const cont = open[stream];
  open[stream] = more;
  const text = shownText(typeof p.line === "string" ? p.line : "");
  const bytes = countField(p.bytes);
  return { kind: "line", stream, text, ...(more ? { more } : {}), ...(cont ? { cont } : {}), ...(bytes ? { bytes } : {}) };
}

const countField = (value: unknown) => (typeof value === "number" && Number.isSafeInteger(value) && value > 0 ? value : 0);

// "line" carries one output line (or a piece of a long one, `more` when it goes on; `bytes` what the command wrote of
// it when some of its bytes were not UTF-8); "lines" several in order,
// gathered by the native side while output poured, after what of a flood it did not send: `skipped` lines ended in
// it, `skippedBytes` its size, `skippedPieces` whether pieces of a long line were among it.
function receive(payload: unknown): void {
  if (payload === null || typeof payload !== "object") return;
  const p = payload as Record<string, unknown>;
  if (p.kind === "line") {
    queue.push(outputLine(p));
  } else if (p.kind === "lines") {
    if (!Array.isArray(p.lines)) return;
    const skipped: Skipped = { lines: countField(p.skipped), bytes: countField(p.skippedBytes), pieces: p.skippedPieces === true };
    if (skipped.lines > 0 || skipped.bytes > 0) {
      queue.push({ kind: "line", stream: "meta", text: skippedText(skipped), skipped });
      // A piece that went may have ended an open line, or left one open: what follows starts a row either way.
      open.stdout = false;
      open.stderr = false;
    }
    for (const l of p.lines as unknown[]) {
      if (l !== null && typeof l === "object") queue.push(outputLine(l as Record<string, unknown>));
    }
  } else if (p.kind === "done") {
    queue.push({ kind: "done", exitCode: exitCodeOf(p.exitCode) });
  } else {
    return;
  }
  scheduleFlush();
}

function scheduleFlush(): void {
  if (flushScheduled) return;
  flushScheduled = true;
  const run = () => {
    flushScheduled = false;
    flush();
  };
  // A frame, or a short timer when frames stop (a hidden window), whichever comes first.
  nextFrame(run);
}

// Applies the queued events in order; lines of one root are gathered so each root changes once per flush.
function flush(): void {
  const events = queue;
  queue = [];
  let batchRoot: string | null = null;
  let batch: TerminalLine[] = [];
  const flushLines = () => {
    if (batchRoot !== null && batch.length > 0) {
      const s = stateOf(batchRoot);
      put(batchRoot, { ...s, lines: appendLines(s.lines, batch, KEEP_LINES) });
    }
    batch = [];
  };
  for (const e of events) {
    const owner = outstanding[0] ?? lastOwner;
    if (e.kind === "line") {
      if (owner === null) continue;
      if (owner !== batchRoot) {
        flushLines();
        batchRoot = owner;
      }
      const { kind: _kind, stream, text, ...marks } = e;
      batch.push({ ...line(stream, text), ...marks });
      continue;
    }
    flushLines();
    batchRoot = null;
    const ended = outstanding.shift();
    if (ended === undefined) continue; // the end of a run this page never started
    const s = stateOf(ended);
    put(ended, {
      ...s,
      running: false,
      exitCode: e.exitCode,
      lines: appendLines(s.lines, [line("meta", doneText(e.exitCode))], KEEP_LINES),
    });
    if (outstanding.length === 0) void startPending();
  }
  flushLines();
}

async function startPending(): Promise<void> {
  const next = pendingStart;
  if (!next || outstanding.length > 0) return;
  pendingStart = null;
  put(next.root, { ...stateOf(next.root), waiting: false });
  await exec(next.root, next.command);
}

async function exec(root: string, command: string): Promise<void> {
  outstanding.push(root);
  open.stdout = false;
  open.stderr = false;
  lastOwner = root;
  try {
    await invokeCommand("project_exec", { root, command });
  } catch (e) {
    // Not started: no "done" will come for it.
    const at = outstanding.lastIndexOf(root);
    if (at >= 0) outstanding.splice(at, 1);
    const s = stateOf(root);
    put(root, { ...s, running: false, lines: appendLines(s.lines, [line("stderr", errorText(e))], KEEP_LINES) });
    if (outstanding.length === 0) void startPending();
  }
}

export const terminalStore = {
  get(root: string): TerminalState {
    return stateOf(root);
  },

  subscribe(root: string, watcher: () => void): () => void {
    let set = watchers.get(root);
    if (!set) watchers.set(root, (set = new Set()));
    set.add(watcher);
    void ensureListening();
    return () => {
      set.delete(watcher);
    };
  },

  // Starts a command in the root's terminal; false when it is blank or this terminal is already running one.
  async run(root: string, text: string): Promise<boolean> {
    const command = text.trim();
    const s = stateOf(root);
    if (command === "" || s.running) return false;
    const waiting = outstanding.length > 0 || pendingStart !== null;
    put(root, {
      ...s,
      history: pushHistory(s.history, command),
      lastCommand: command,
      exitCode: null,
      running: true,
      waiting,
      lines: appendLines(s.lines, [{ ...line("meta", `> ${command}`), command: true }], KEEP_ON_START),
    });
    await ensureListening();
    if (waiting) {
      // An earlier run (another project's, or one this page lost track of) is still going: stop it and start
      // this one once its end has been reported. A start already waiting gives way to this one.
      const before = pendingStart;
      pendingStart = { root, command };
      if (before && before.root !== root) endWithoutRun(before.root);
      await invokeCommand("project_exec_stop").catch(() => {});
      if (outstanding.length === 0) await startPending();
      return true;
    }
    await exec(root, command);
    return true;
  },

  // Stops the running command (its "done" ends it), or drops a start still waiting for an earlier run.
  async stop(root: string): Promise<void> {
    if (pendingStart?.root === root) {
      pendingStart = null;
      endWithoutRun(root);
      return;
    }
    await invokeCommand("project_exec_stop").catch(() => {});
  },

  clear(root: string): void {
    put(root, { ...stateOf(root), lines: [] });
  },
};

function endWithoutRun(root: string): void {
  const s = stateOf(root);
  put(root, {
    ...s,
    running: false,
    waiting: false,
    exitCode: EXIT_STOPPED,
    lines: appendLines(s.lines, [line("meta", doneText(EXIT_STOPPED))], KEEP_LINES),
  });
}

// Forgets every terminal (tests).
export function resetTerminals(): void {
  terminals.clear();
  watchers.clear();
  outstanding.length = 0;
  pendingStart = null;
  lastOwner = null;
  queue = [];
  listening = null;
}
