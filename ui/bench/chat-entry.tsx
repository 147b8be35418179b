// The chat pane alone on a page, fed by the fake native side, for the streaming benchmark.
import fc from "fast-check";
import { Profiler, type ProfilerOnRenderCallback } from "react";
import { createRoot } from "react-dom/client";
import { ADVERSARIAL, hostileMarkdown } from "../fixtures/markdown";
import { Markdown, PLAIN_NOTICE } from "../src/kit/markdown/Markdown";
import { AiChatPane } from "../src/ai/AiChatPane";
import { setBridge } from "../src/native/bridge";
import { FakeBridge } from "../src/native/fakeBridge";
import "../src/styles/index.css";

declare global {
  interface Window {
    chatBench: {
      bridge: FakeBridge;
      mount: (historyItems: number, big?: number) => void;
      clicks: (count: number) => Promise<number>;
      gaps: { start: () => void; stop: () => number };
      // With `?detail`, the gaps over 100 ms noted since the last call, each with the state of the answer then.
      notes: () => string[];
      // The native events of a paced stream, each as the script the window runs to deliver it, and the time between
      // two of them; null when the page delivers its own.
      events: (name: string) => { scripts: string[]; everyMs: number } | null;
      fuzz: (texts: string[]) => Promise<{ cases: number; chars: number }>;
      prepare: (name: string) => Promise<void>;
      // `start` begins a measurement (the events, if any, then come from outside the page), `finish` waits for its
      // end; `run` is both with the scenario's own action between.
      start: (name: string) => void;
      finish: (name: string) => Promise<Result>;
      run: (name: string) => Promise<Result>;
      // What the page holds once a long scenario is measured: its elements, the answers drawn as Markdown or as
      // plain text, the boxes. Asked after the measurement: gathering a long transcript's text is long work of the
      // benchmark's own.
      shape: (name: string) => string | undefined;
    };
    __PELKO_EMIT__: (event: string, text: string) => void;
  }
}

type Result = {
        gap: number;
        total: number;
        // The gaps over 16 ms, from and to, in milliseconds since the epoch (to be matched with the engine's CPU time).
        gaps: [number, number][];
        detail?: ReturnType<typeof breakdown>;
        layouts?: string;
        click?: number;
};

// A variant of the page's styles to measure in turns with the page as it is (`PELKO_BENCH_CSS`): a style sheet
// added after the page's own.
const variantCss = new URLSearchParams(location.search).get("css");
if (variantCss) document.head.append(Object.assign(document.createElement("style"), { textContent: variantCss }));
const bridge = new FakeBridge().on("buyer_status", { result: { state: "ready", mode: "Ask" } }).on("buyer_send", { result: null });
setBridge(bridge);
// What the window's injected script gives the native side: one call per event, each run as a script of its own,
// the payload as its JSON text. The page's handling of each event is its own work ("event"), not the benchmark's.
window.__PELKO_EMIT__ = (event, text) => timed("event", () => bridge.emit(event, JSON.parse(text)));
const emitScript = (event: string, payload: unknown) =>
  `window.__PELKO_EMIT__ && window.__PELKO_EMIT__(${JSON.stringify(event)},${JSON.stringify(JSON.stringify(payload))});`;
const delta = (text: string) => emitScript("buyer-session", { kind: "event", payload: { kind: "text_delta", text } });
const TURN_COMPLETED = emitScript("buyer-session", { kind: "event", payload: { kind: "turn_completed" } });
// An ordinary answer's i-th delta of `piece` characters: words with bold and inline code, a paragraph break every 40
// deltas and a code block every 200. The rest of a delta is prose; with `filler=x` (`PELKO_BENCH_FILLER=x`, the
// earlier figures' text) it is one run of "x" instead, a word as long as the delta that lines can only break inside.
const FILLER =
  new URLSearchParams(location.search).get("filler") === "x"
    ? "x"
    : " hàm đọc tệp cấu hình rồi kiểm tra từng khóa trước khi trả về giá trị mặc định cho người dùng";
function answerDelta(i: number, piece: number): string {
  const base = i % 40 === 39 ? "\n\n" : i % 200 === 100 ? "\n```ts\nconst x = 1;\n```\n" : ` từ ${i} **đậm** \`code\``;
  return (base + FILLER.repeat(Math.ceil(piece / FILLER.length))).slice(0, piece);
}
const answerScripts = (deltas: number, piece: number) => [...Array.from({ length: deltas }, (_, i) => delta(answerDelta(i, piece))), TURN_COMPLETED];

// A journal of n records: prompts, answers with Markdown and code, file edits and commands. Made once, before a
// measurement (the benchmark's own work); the native side's encoding of it too.
// An ordinary long answer of about `size` characters: headings, paragraphs, a plan with sub-bullets, code, tables.
function longAnswer(size: number, seed: number): string {
  const parts: string[] = [];
  for (let i = 0, length = 0; length < size; i++) {
    const part = [
      `## Phần ${seed}.${i}`,
      `Đã xem **src/mod${i}/index.ts** và \`src/lib/util${i}.ts\`: ` + "hàm xử lý dữ liệu được gọi từ nhiều nơi, ".repeat(8),
      Array.from({ length: 6 }, (_, k) => `${k + 1}. Bước ${k + 1}: sửa \`f${k}\`\n   - kiểm tra\n   - chạy thử`).join("\n"),
      "```ts\n" + Array.from({ length: 8 }, (_, k) => `const value${k} = compute(${k}, input);`).join("\n") + "\n```",
      "| cột | giá trị | ghi chú |\n|---|---|---|\n" + Array.from({ length: 6 }, (_, k) => `| a${k} | ${k * i} | ổn |`).join("\n"),
    ].join("\n\n");
    parts.push(part);
    length += part.length + 2;
  }
  return parts.join("\n\n");
}

// An answer whose bulk is three blocks, each far larger than a task's drawing: a table of 10,000 rows, a code block of
// 840 KB and a list of 5,000 items (about 1.6 MB).
function largeBlocks(): string {
  const rows = Array.from({ length: 10_000 }, (_, i) => `| src/mod${i}/index.ts | ${i * 7} | **ổn** |`).join("\n");
  const code = Array.from({ length: 15_000 }, (_, i) => `  const value${i} = compute(${i}, input); // bước ${i}`).join("\n");
  const list = Array.from({ length: 5_000 }, (_, i) => `- Bước ${i}: sửa \`src/m${i}.ts\` theo [tài liệu](https://example.com/${i})`).join("\n");
  return `Kết quả:\n\n| tệp | dòng | trạng thái |\n|---|---:|---|\n${rows}\n\nMã:\n\n\`\`\`ts\n${code}\n\`\`\`\n\nCác bước:\n\n${list}\n`;
}

const histories = new Map<string, string>();
// A journal of `n` records; with `big`, three answers of `big` characters among the last ones (the ones shown).
function history(n: number, big = 0): string {
  const key = `${n}:${big}`;
  const made = histories.get(key);
  if (made !== undefined) return made;
  const records: unknown[] = [];
  for (let i = 0; i < n; i++) {
    if (big > 0 && (i === n - 3 || i === n - 7 || i === n - 11)) {
      records.push({ kind: "assistant", data: { text: longAnswer(big, i) } });
      continue;
    }
    switch (i % 4) {
      case 0:
        records.push({ kind: "prompt", data: { text: `Yêu cầu số ${i}: sửa hàm xử lý đăng nhập` } });
        break;
      case 1:
        records.push({
          kind: "assistant",
          data: {
            text: `Đã xem **src/auth/login${i}.ts**. Cách sửa:\n\n1. Kiểm tra \`token\` rỗng\n2. Trả lỗi rõ ràng\n\n\`\`\`ts\nif (!token) throw new Error("missing");\n\`\`\`\n\n| cột | giá trị |\n|---|---|\n| a | ${i} |`,
          },
        });
        break;
      case 2:
        records.push({ kind: "file", data: { tool: "edit_file", paths: [`src/auth/login${i}.ts`] } });
        break;
      default:
        records.push({ kind: "command", data: { command: "npm test", exitCode: 0, tail: "PASS" } });
    }
  }
  histories.set(key, JSON.stringify(records));
  return histories.get(key)!;
}

// Every hostile shape at 4,000 characters, one block each: a reply a hostile agent could stream.
const HOSTILE = Object.values(ADVERSARIAL)
  .map((make) => make(4_000))
  .join("\n\n");

// With `?detail` (a build whose React reports its renders), where the time of each long gap went: React's render
// and commit of the pane, the style and layout they caused (forced right after the commit, so it is counted here
// rather than in the rendering step), the page's handling of a delivered event or of a click (the listeners' own
// work, React's render excluded when it runs after them), the benchmark's own checks (with the walk of React's tree
// that names the components rendered, itself long over a transcript of hundreds of thousands of elements), and
// the rest (the engine's rendering step, garbage collection, timers of the page).
const DETAIL = new URLSearchParams(location.search).has("detail");
// The size of the answer arriving at once (`PELKO_BENCH_BIG`).
const BIG = Number(new URLSearchParams(location.search).get("big") ?? 2_000_000);
type Span = "render" | "commit" | "layout" | "event" | "bench" | "post";
const timeline = { gaps: [] as [number, number][], spans: [] as [Span, number, number][] };
function timed<T>(span: Span, work: () => T): T {
  if (!DETAIL) return work();
  const start = performance.now();
  try {
    return work();
  } finally {
    timeline.spans.push([span, start, performance.now()]);
  }
}
// The texts sent to the Markdown parser's worker (inside React's render, where it is asked for): their cost apart.
let workersMade = 0;
if (DETAIL && typeof Worker !== "undefined") {
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (this: Worker, ...args: Parameters<Worker["postMessage"]>) {
    timed("post", () => post.apply(this, args));
  } as Worker["postMessage"];
  const Made = Worker;
  window.Worker = class extends Made {
    constructor(...args: ConstructorParameters<typeof Worker>) {
      super(...args);
      workersMade++;
    }
  };
}

// Which components rendered in each commit, and each one's own render time (React's profiling build keeps it on
// the component's fiber): where a long render's time went.
type Fiber = {
  type: unknown;
  flags: number;
  actualStartTime?: number;
  selfBaseDuration?: number;
  child: Fiber | null;
  sibling: Fiber | null;
};
const renders: [number, Map<string, number>][] = [];
function nameOf(type: unknown): string | null {
  if (typeof type === "function") return (type as { displayName?: string; name: string }).displayName || type.name || "anonymous";
  if (type && typeof type === "object") {
    const inner = (type as { type?: unknown; render?: unknown }).type ?? (type as { render?: unknown }).render;
    return inner ? nameOf(inner) : null;
  }
  return null;
}
function componentsRendered(start: number, at: number) {
  const host = document.getElementById("root") as (HTMLElement & Record<string, { stateNode?: { current: Fiber } }>) | null;
  const key = host && Object.keys(host).find((k) => k.startsWith("__reactContainer$"));
  const current = key ? host[key].stateNode?.current : undefined;
  if (!current) return;
  const times = new Map<string, number>();
  const stack: Fiber[] = [current];
  while (stack.length) {
    const fiber = stack.pop()!;
    const name = nameOf(fiber.type);
    // Begun in this render, and its function ran (PerformedWork: a memoised one that bailed out did not).
    if (name && fiber.flags & 1 && (fiber.actualStartTime ?? -1) >= start) times.set(name, (times.get(name) ?? 0) + (fiber.selfBaseDuration ?? 0));
    if (fiber.sibling) stack.push(fiber.sibling);
    if (fiber.child) stack.push(fiber.child);
  }
  renders.push([at, times]);
}
const onRender: ProfilerOnRenderCallback = (_id, _phase, actual, _base, _start, commit) => {
  const end = performance.now();
  timeline.spans.push(["render", commit - actual, commit], ["commit", commit, end]);
  timed("layout", () => document.documentElement.offsetHeight);
  timed("bench", () => componentsRendered(commit - actual - 0.01, commit));
};
// The components that rendered in a gap, the longest own render times first.
function componentsIn(from: number, to: number): string {
  const sum = new Map<string, [number, number]>();
  for (const [at, times] of renders)
    if (at >= from && at <= to)
      for (const [name, ms] of times) {
        const [count, total] = sum.get(name) ?? [0, 0];
        sum.set(name, [count + 1, total + ms]);
      }
  return [...sum]
    .sort((a, b) => b[1][1] - a[1][1])
    .slice(0, 10)
    .map(([name, [count, ms]]) => `${name}×${count} ${ms.toFixed(1)}`)
    .join(", ");
}

// The forced style and layout after each commit, median and longest, in each quarter of the measurement: a cost
// that grows from quarter to quarter grows with the text.
function layoutByQuarter(): string {
  const layouts = timeline.spans.filter(([span]) => span === "layout").map(([, start, end]) => end - start);
  const quarter = Math.ceil(layouts.length / 4);
  const out: string[] = [];
  for (let q = 0; q < 4; q++) {
    const part = layouts.slice(q * quarter, (q + 1) * quarter).sort((a, b) => a - b);
    if (part.length) out.push(`${part[part.length >> 1].toFixed(1)}/${part[part.length - 1].toFixed(1)}`);
  }
  // The last commit is the one that ends the answer (or shows the whole transcript).
  const last = layouts.length ? `; the last commit's ${layouts[layouts.length - 1].toFixed(1)}` : "";
  return `layout after ${layouts.length} commits by quarter (median/longest ms): ${out.join(" ")}${last}`;
}

function breakdown(top: number) {
  return timeline.gaps
    .sort((a, b) => b[1] - b[0] - (a[1] - a[0]))
    .slice(0, top)
    .map(([from, to]) => {
      const parts: Record<Span | "gap" | "rest" | "from" | "to", number> = {
        gap: to - from,
        render: 0,
        commit: 0,
        layout: 0,
        event: 0,
        bench: 0,
        post: 0,
        rest: 0,
        from: performance.timeOrigin + from,
        to: performance.timeOrigin + to,
      };
      for (const [span, start, end] of timeline.spans) parts[span] += Math.max(0, Math.min(end, to) - Math.max(start, from));
      parts.rest = parts.gap - parts.render - parts.commit - parts.layout - parts.event - parts.bench;
      return { ...parts, components: `${componentsIn(from, to)}; to the parser ${parts.post.toFixed(1)} ms (in the render); workers made ${workersMade}` };
    });
}

// The longest gap between two turns of a message loop: about the longest task the page ran meanwhile (a rendering
// step included), measured the same way in every engine.
let gapMax = 0;
let gapRunning = false;
const gapChannel = new MessageChannel();
let gapLast = 0;
let runStart = 0;
gapChannel.port1.onmessage = () => {
  const now = performance.now();
  gapMax = Math.max(gapMax, now - gapLast);
  if (now - gapLast > 16) timeline.gaps.push([gapLast, now]);
  if (DETAIL && now - gapLast > 100) {
    const answer = [...document.querySelectorAll(".pelko-markdown")].at(-1);
    gapNote(
      `gap ${(now - gapLast).toFixed(0)} ms at ${(gapLast - runStart).toFixed(0)}: answer children ${answer?.childElementCount}, ` +
        `pending ${document.querySelectorAll("[data-pending]").length}, drawn ${answer?.getAttribute("data-drawn")}, scrollTop ${document.querySelector("[data-testid=chat-transcript]")?.scrollTop}`,
    );
  }
  gapLast = now;
  if (gapRunning) gapChannel.port2.postMessage(0);
};

// Logged (Chromium's console reaches the driver) and kept for a driver that reads no console (WebKitWebDriver).
const gapNotes: string[] = [];
function gapNote(note: string) {
  console.log(note);
  gapNotes.push(note);
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
let started = 0;

// A prompt typed into the compose box and sent with Enter, as a user sends one: the pane shows it and its working
// line until the turn completes.
async function sendPrompt(text: string) {
  const box = document.querySelector("textarea")!;
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
  await nextTask();
  box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
}

window.chatBench = {
  bridge,
  notes: () => gapNotes.splice(0),
  gaps: {
    start() {
      gapMax = 0;
      gapRunning = true;
      gapLast = performance.now();
      gapChannel.port2.postMessage(0);
    },
    stop() {
      gapRunning = false;
      return gapMax;
    },
  },
  events(name) {
    const { events, everyMs } = SCENARIOS[name];
    return events && everyMs ? { scripts: events(), everyMs } : null;
  },
  // Renders hostile texts one after the other, each until it is drawn whole.
  // Clicks on the transcript's tool cards, one at a time, each answered when the frame after it is painted:
  // the longest time from a click to that frame.
  async clicks(count) {
    let longest = 0;
    for (let i = 0; i < count; i++) {
      const card = clickCards[i % clickCards.length];
      const start = performance.now();
      timed("event", () => card.click());
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      longest = Math.max(longest, performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return longest;
  },
  async fuzz(texts) {
    const host = document.getElementById("root")!;
    const root = createRoot(host);
    let chars = 0;
    fuzzCases.length = 0;
    for (const text of texts) {
      chars += text.length;
      const start = performance.now();
      root.render(<Markdown key={chars} text={text} />);
      do await nextTask();
      while (!host.querySelector("[data-drawn=all]"));
      fuzzCases.push([start, performance.now()]);
    }
    root.unmount();
    return { cases: texts.length, chars };
  },
  mount(historyItems: number, big = 0) {
    // The window's bridge answers in a task of its own, with the text the page parses.
    const journal = history(historyItems, big);
    bridge.on("history_get", () => new Promise((resolve) => setTimeout(() => resolve(JSON.parse(journal)), 0)));
    createRoot(document.getElementById("root")!).render(
      <Profiler id="pane" onRender={DETAIL ? onRender : () => {}}>
        <AiChatPane
          info={{ orderId: "o1", sessionId: "s1", provider: "claude-code", endsAt: new Date(Date.now() + 3.6e6).toISOString(), root: "/p" }}
          order={{ id: "o1", status: "InProgress", sellerName: "Bình", price: 100000, unitPrice: 2 }}
          endedReason={null}
          chain={["o1"]}
          onOpenDiff={() => {}}
          onOpenFile={() => {}}
          onFilesChanged={() => {}}
          onQuota={() => {}}
          onEnded={() => {}}
          onSwitch={() => {}}
          onEnd={() => {}}
          onOpenWallet={() => {}}
          onOpenReview={() => {}}
        />
      </Profiler>,
    );
  },
  // One measurement, the same in every engine: `prepare` mounts what the measurement starts from; `run` starts the
  // gap meter, acts, and waits until the page shows the expected end, answering the longest gap and the time from
  // the action to the end.
  async prepare(name) {
    const scenario = SCENARIOS[name];
    if (!scenario.prepare) return;
    scenario.prepare();
    do await nextTask();
    while (!(scenario.ready ?? (() => shows("AI đã sẵn sàng")))());
    // The cards to click, found before the measurement: a query over a page of 290,000 elements takes tens of
    // milliseconds, the benchmark's own work rather than the click's.
    clickCards = [...document.querySelectorAll<HTMLButtonElement>("#root button[aria-expanded]")];
    if (!scenario.prompt) return;
    await sendPrompt(scenario.prompt);
    do await nextTask();
    while (!shows("AI đang làm việc…"));
  },
  start() {
    timeline.gaps.length = 0;
    timeline.spans.length = 0;
    renders.length = 0;
    window.chatBench.gaps.start();
    started = performance.now();
    runStart = started;
  },
  async run(name) {
    const { act, events } = SCENARIOS[name];
    // A fast stream's events are made first (the benchmark's own work), then delivered back to back.
    const scripts = events?.();
    window.chatBench.start(name);
    await (scripts ? deliver(scripts) : act?.());
    return window.chatBench.finish(name);
  },
  shape: (name) => (name.startsWith("clicks") || name.startsWith("big") ? pageShape() : undefined),
  async finish(name) {
    const scenario = SCENARIOS[name];
    do await new Promise((resolve) => setTimeout(resolve, 20));
    while (!timed("bench", scenario.done));
    const total = performance.now() - started;
    const gap = window.chatBench.gaps.stop();
    const gaps = timeline.gaps.map(([from, to]): [number, number] => [performance.timeOrigin + from, performance.timeOrigin + to]);
    const click = name.startsWith("clicks") ? clickLongest : undefined;
    return { gap, total, gaps, click, detail: DETAIL ? breakdown(5) : undefined, layouts: DETAIL ? (name === "fuzz" ? fuzzByCase() : layoutByQuarter()) : undefined };
  },
};

// Events delivered back to back, each a script run in a task of its own, as the window's native side runs one
// script per event when they come faster than the page takes them.
const indirectEval = eval;
function deliver(scripts: string[]): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    let i = 0;
    channel.port1.onmessage = () => {
      indirectEval(scripts[i++]);
      if (i < scripts.length) channel.port2.postMessage(0);
      else {
        channel.port1.close();
        resolve();
      }
    };
    channel.port2.postMessage(0);
  });
}

// Whether the page shows a text. The text's content, not `innerText`: that one lays the page out and walks all of
// its text, which for a long answer is a long task of the benchmark's own.
const shows = (text: string, where = "#root") => document.querySelector(where)?.textContent?.includes(text) ?? false;
// The answer is complete and its turn counted in the footer's meter.
// The transcript's working line, not its whole text: a long answer's text is megabytes to gather.
const answered = () =>
  shows("1 lượt", "footer") &&
  !document.querySelector(".animate-pulse.bg-accent") &&
  ![...document.querySelectorAll("#root [role=status]")].some((line) => line.textContent?.includes("AI đang làm việc…"));
// Every answer on the page is parsed and drawn whole.
const allDrawn = () => ![...document.querySelectorAll("#root [data-drawn]")].some((element) => element.getAttribute("data-drawn") !== "all");
let clickLongest = 0;
let clickCards: HTMLButtonElement[] = [];
function pageShape(): string {
  const answers = [...document.querySelectorAll(".pelko-markdown")];
  const plain = answers.filter((answer) => answer.textContent?.includes(PLAIN_NOTICE)).length;
  const large = answers.filter((answer) => (answer.textContent?.length ?? 0) > 100_000).length;
  // A long answer far from the view is placeholders: its text is not on the page, its boxes are.
  const boxed = answers.filter((answer) => answer.querySelector(":scope > .pelko-markdown-box")).length;
  return `${document.getElementsByTagName("*").length} elements, ${answers.length} answers (${large} with over 100 KB on the page, ${boxed} in boxes, ${plain} as plain text), ${document.querySelectorAll(".pelko-markdown-box").length} boxes`;
}
let fuzzTexts: string[] = [];
// A whole answer arriving in one delta: the scripts the window runs to deliver it and its turn's end, made before the
// measurement (making 2 MB of text is the benchmark's own work; running the script of its event is the page's).
let arriving: string[] = [];
// When each generated text was rendered, to name the texts of the longest gaps.
const fuzzCases: [number, number][] = [];
function fuzzByCase(): string {
  const worst = [...timeline.gaps]
    .sort((a, b) => b[1] - b[0] - (a[1] - a[0]))
    .slice(0, 8)
    .map(([from, to]) => `${(to - from).toFixed(0)} ms in text ${fuzzCases.findIndex(([start, end]) => to > start && from < end)}`);
  return `longest gaps: ${worst.join(", ")}`;
}
// A measurement: what it starts from (`prepare`, then `ready`: the pane says it is ready, unless told otherwise),
// what it does, and the end it waits for.
// A reply streams after a prompt (`prompt`: sent once the pane is ready), as in the app: the prompt and the working
// line are in the transcript while it streams.
// A streamed reply's deltas (`events`, made before the measurement) are the scripts the window runs to deliver them:
// at an agent's pace (`everyMs`) they come from outside the page, one script call each; a fast stream's are run in
// the page, each in a task of its own, back to back.
const SCENARIOS: Record<
  string,
  {
    prepare?: () => void;
    ready?: () => boolean;
    prompt?: string;
    act?: () => unknown;
    events?: () => string[];
    everyMs?: number;
    done: () => boolean;
  }
> = {
  stream: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    events: () => answerScripts(4000, 50),
    done: answered,
  },
  hostile: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    events: () => [
      ...Array.from({ length: Math.ceil(HOSTILE.length / 50) }, (_, i) => delta(HOSTILE.slice(i * 50, (i + 1) * 50))),
      TURN_COMPLETED,
    ],
    done: answered,
  },
  empty: { act: () => window.chatBench.mount(0), done: () => shows("AI đã sẵn sàng") },
  // A turn running with nothing arriving for 5 s: what the working line's animation costs by itself.
  waiting: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    act: () => new Promise((resolve) => setTimeout(resolve, 5_000)),
    done: () => true,
  },
  paced: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    events: () => answerScripts(300, 50),
    everyMs: 50,
    done: answered,
  },
  "paced-200": {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    events: () => answerScripts(300, 200),
    everyMs: 50,
    done: answered,
  },
  big: {
    prepare: () => {
      arriving = [delta(longAnswer(BIG, 1)), TURN_COMPLETED];
      window.chatBench.mount(0);
    },
    prompt: "Viết tài liệu đầy đủ",
    act: () => deliver(arriving),
    done: () => allDrawn() && answered(),
  },
  "big-blocks": {
    prepare: () => {
      arriving = [delta(largeBlocks()), TURN_COMPLETED];
      window.chatBench.mount(0);
    },
    prompt: "Liệt kê toàn bộ",
    act: () => deliver(arriving),
    done: () => allDrawn() && answered(),
  },
  "clicks-small": {
    prepare: () => window.chatBench.mount(12),
    ready: () => shows("Lịch sử & ngữ cảnh đã sẵn sàng") && allDrawn(),
    act: async () => (clickLongest = await window.chatBench.clicks(10)),
    done: () => true,
  },
  "clicks-large": {
    prepare: () => window.chatBench.mount(400, 1_500_000),
    ready: () => shows("Lịch sử & ngữ cảnh đã sẵn sàng") && allDrawn(),
    act: async () => (clickLongest = await window.chatBench.clicks(10)),
    done: () => true,
  },
  history: {
    prepare: () => history(2000),
    ready: () => true,
    act: () => window.chatBench.mount(2000),
    done: () => shows("Lịch sử & ngữ cảnh đã sẵn sàng"),
  },
  fuzz: {
    // Generating the texts is the benchmark's own work: done before the measurement.
    prepare: () => {
      fuzzTexts = fc.sample(hostileMarkdown, { numRuns: Number(new URLSearchParams(location.search).get("cases") ?? 200), seed: 20261215 });
    },
    ready: () => fuzzTexts.length > 0,
    act: () => window.chatBench.fuzz(fuzzTexts),
    done: () => true,
  },
};
