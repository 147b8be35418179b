// The chat pane alone on a page, fed by the fake native side, for the streaming benchmark.
import fc from "fast-check";
import { Profiler, type ProfilerOnRenderCallback } from "react";
import { createRoot } from "react-dom/client";
import { ADVERSARIAL, hostileMarkdown } from "../fixtures/markdown";
import { Markdown } from "../src/kit/Markdown";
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
      paced: (deltas: number, piece: number, everyMs: number) => Promise<void>;
      gaps: { start: () => void; stop: () => number };
      stream: (deltas: number, piece: number, hostile: boolean) => Promise<void>;
      hostileLength: () => number;
      fuzz: (texts: string[]) => Promise<{ cases: number; chars: number }>;
      prepare: (name: string) => Promise<void>;
      run: (name: string) => Promise<{
        gap: number;
        total: number;
        // The gaps over 16 ms, from and to, in milliseconds since the epoch (to be matched with the engine's CPU time).
        gaps: [number, number][];
        detail?: ReturnType<typeof breakdown>;
        layouts?: string;
        click?: number;
      }>;
    };
  }
}

const bridge = new FakeBridge().on("buyer_status", { result: { state: "ready", mode: "Ask" } }).on("buyer_send", { result: null });
setBridge(bridge);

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
// rather than in the rendering step), the benchmark's own deltas and checks, and the rest (the engine's rendering
// step, garbage collection, timers of the page).
const DETAIL = new URLSearchParams(location.search).has("detail");
// The size of the answer arriving at once (`PELKO_BENCH_BIG`).
const BIG = Number(new URLSearchParams(location.search).get("big") ?? 2_000_000);
type Span = "render" | "commit" | "layout" | "bench";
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
const onRender: ProfilerOnRenderCallback = (_id, _phase, actual, _base, _start, commit) => {
  const end = performance.now();
  timeline.spans.push(["render", commit - actual, commit], ["commit", commit, end]);
  timed("layout", () => document.documentElement.offsetHeight);
};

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
        bench: 0,
        rest: 0,
        from: performance.timeOrigin + from,
        to: performance.timeOrigin + to,
      };
      for (const [span, start, end] of timeline.spans) parts[span] += Math.max(0, Math.min(end, to) - Math.max(start, from));
      parts.rest = parts.gap - parts.render - parts.commit - parts.layout - parts.bench;
      return parts;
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
    console.log(
      `gap ${(now - gapLast).toFixed(0)} ms at ${(gapLast - runStart).toFixed(0)}: answer children ${answer?.childElementCount}, ` +
        `pending ${document.querySelectorAll("[data-pending]").length}, drawn ${answer?.getAttribute("data-drawn")}, scrollTop ${document.querySelector("[data-testid=chat-transcript]")?.scrollTop}`,
    );
  }
  gapLast = now;
  if (gapRunning) gapChannel.port2.postMessage(0);
};

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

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
  hostileLength: () => HOSTILE.length,
  // Streams an answer in `deltas` deltas of `piece` characters, in bursts of 20 per event-loop turn, as they come off
  // the channel: a Markdown answer with code, or (`hostile`) every hostile shape.
  stream(deltas, piece, hostile) {
    return new Promise((resolve) => {
      const line = (i: number) => {
        if (hostile) return HOSTILE.slice(i * piece, (i + 1) * piece);
        const base = i % 40 === 39 ? "\n\n" : i % 200 === 100 ? "\n```ts\nconst x = 1;\n```\n" : ` từ ${i} **đậm** \`code\``;
        return (base + "x".repeat(piece)).slice(0, piece);
      };
      let i = 0;
      const burst = () => {
        timed("bench", () => {
          for (let k = 0; k < 20 && i < deltas; k++, i++)
            bridge.emit("buyer-session", { kind: "event", payload: { kind: "text_delta", text: line(i) } });
        });
        if (i < deltas) setTimeout(burst, 0);
        else {
          bridge.emit("buyer-session", { kind: "event", payload: { kind: "turn_completed" } });
          resolve();
        }
      };
      burst();
    });
  },
  // Renders hostile texts one after the other, each until it is drawn whole.
  // Clicks on the transcript's tool cards, one at a time, each answered when the frame after it is painted:
  // the longest time from a click to that frame.
  async clicks(count) {
    let longest = 0;
    for (let i = 0; i < count; i++) {
      const cards = [...document.querySelectorAll<HTMLButtonElement>("#root button[aria-expanded]")];
      const card = cards[i % cards.length];
      const start = performance.now();
      timed("bench", () => card.click());
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      longest = Math.max(longest, performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return longest;
  },
  // An answer at an agent's own rate: one delta of `piece` characters every `everyMs`.
  paced(deltas, piece, everyMs) {
    return new Promise((resolve) => {
      let i = 0;
      const next = () => {
        const base = i % 40 === 39 ? "\n\n" : i % 200 === 100 ? "\n```ts\nconst x = 1;\n```\n" : ` từ ${i} **đậm** \`code\``;
        timed("bench", () =>
          bridge.emit("buyer-session", { kind: "event", payload: { kind: "text_delta", text: (base + "x".repeat(piece)).slice(0, piece) } }),
        );
        if (++i < deltas) setTimeout(next, everyMs);
        else {
          bridge.emit("buyer-session", { kind: "event", payload: { kind: "turn_completed" } });
          resolve();
        }
      };
      next();
    });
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
  mount(historyItems: number) {
    // The window's bridge answers in a task of its own, with the text the page parses.
    const journal = history(historyItems);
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
    if (!scenario.prompt) return;
    await sendPrompt(scenario.prompt);
    do await nextTask();
    while (!shows("AI đang làm việc…"));
  },
  async run(name) {
    const scenario = SCENARIOS[name];
    timeline.gaps.length = 0;
    timeline.spans.length = 0;
    window.chatBench.gaps.start();
    const started = performance.now();
    runStart = started;
    await scenario.act();
    do await new Promise((resolve) => setTimeout(resolve, 20));
    while (!timed("bench", scenario.done));
    const total = performance.now() - started;
    const gap = window.chatBench.gaps.stop();
    const gaps = timeline.gaps.map(([from, to]): [number, number] => [performance.timeOrigin + from, performance.timeOrigin + to]);
    const click = name.startsWith("clicks") ? clickLongest : undefined;
    return { gap, total, gaps, click, detail: DETAIL ? breakdown(5) : undefined, layouts: DETAIL ? (name === "fuzz" ? fuzzByCase() : layoutByQuarter()) : undefined };
  },
};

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
let fuzzTexts: string[] = [];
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
const SCENARIOS: Record<
  string,
  { prepare?: () => void; ready?: () => boolean; prompt?: string; act: () => unknown; done: () => boolean }
> = {
  stream: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    act: () => window.chatBench.stream(4000, 50, false),
    done: answered,
  },
  hostile: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    act: () => window.chatBench.stream(Math.ceil(HOSTILE.length / 50), 50, true),
    done: answered,
  },
  empty: { act: () => window.chatBench.mount(0), done: () => shows("AI đã sẵn sàng") },
  paced: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Giải thích mã của dự án",
    act: () => window.chatBench.paced(300, 50, 50),
    done: answered,
  },
  big: {
    prepare: () => window.chatBench.mount(0),
    prompt: "Viết tài liệu đầy đủ",
    act: () => {
      bridge.emit("buyer-session", { kind: "event", payload: { kind: "text_delta", text: longAnswer(BIG, 1) } });
      bridge.emit("buyer-session", { kind: "event", payload: { kind: "turn_completed" } });
    },
    done: () => allDrawn() && answered(),
  },
  "big-blocks": {
    prepare: () => window.chatBench.mount(0),
    prompt: "Liệt kê toàn bộ",
    act: () => {
      bridge.emit("buyer-session", { kind: "event", payload: { kind: "text_delta", text: largeBlocks() } });
      bridge.emit("buyer-session", { kind: "event", payload: { kind: "turn_completed" } });
    },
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
