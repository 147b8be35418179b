// Parses Markdown off the page's thread. One worker parses the texts of every `Markdown` on the page in turn, only
// the latest text of each; a parse that runs past its time limit ends the worker (a new one takes the next text)
// and that text is shown as plain text. The parser is linear in its input (`gfm.ts`), so the limit guards against a
// shape not known yet or a machine far too busy; no ordinary answer is cut or changed.
import { unpackBlocks, type PackedBlocks } from "./pack";
import { MarkdownDocument } from "./tree";

export type ParseRequest =
  | { kind: "parse"; client: number; id: number; text: string; whole: boolean }
  | { kind: "close"; client: number };
// The answer to the parse `id`, in one message or several (`more`: others follow), each rebuilt on the page's thread
// in a task of its own. `blocks` null: the parser failed on this text. Otherwise blocks from the index `from` on, in
// one pack (`pack.ts`): the ones before are those of the client's last answer from this worker (a streamed
// answer sends only its growing end), and of this answer's earlier messages.
export interface ParseReply {
  client: number;
  id: number;
  from: number;
  blocks: PackedBlocks | null;
  more: boolean;
}

// What a worker posts: its answers, and once it has loaded and can parse, that it is ready.
export type WorkerMessage = ParseReply | { ready: true };

// Why a text is shown as plain text: the parser failed on its shape (nesting past its stack), its parse ran past the
// time limit, or the worker could not run at all.
export type FailCause = "shape" | "time" | "failed";

// The result a client gets: the text's blocks, or null (with why) when it is shown as plain text.
export type ParseListener = (text: string, blocks: string[] | null, cause?: FailCause) => void;

// How long one parse may take, counted from the moment its worker can parse (a worker loading on a busy machine is
// not the text's time): a base for a cold compiler, and a time per character above
// what an ordinary answer costs even on a loaded machine (30 µs a character for 200 KB, 104 for 2 MB at a load of
// 45 on 8 cores, with the parser before this one: markdown-it costs far less).
export const PARSE_LIMIT = { baseMs: 4_000, perCharMs: 0.15 } as const;
export const parseLimitMs = (text: string) => PARSE_LIMIT.baseMs + text.length * PARSE_LIMIT.perCharMs;

export interface MarkdownClient {
  // Asks for a text's blocks; `whole`: the text is complete (parsed whole), else it grows from the last one.
  parse(text: string, whole: boolean): void;
  close(): void;
}

export interface WorkerLike {
  postMessage(request: ParseRequest): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<WorkerMessage>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export class MarkdownParser {
  private worker: WorkerLike | null = null;
  // Whether the present worker has said it can parse: the parse in hand's time limit starts then.
  private ready = false;
  private nextClient = 1;
  private readonly listeners = new Map<number, ParseListener>();
  // Texts waiting, one per client, in the order asked.
  private readonly waiting = new Map<number, { text: string; whole: boolean }>();
  private nextParse = 1;
  // The parse in hand; `blocks`: what its answer has brought so far.
  private busy: { client: number; id: number; text: string; timer: ReturnType<typeof setTimeout> | null; blocks: string[] | null } | null = null;
  // Per client, a text that failed and why: a text that only adds to it is not tried again, but for a parse that ran
  // out of time the finished text is (the time may have been the machine's).
  private readonly failed = new Map<number, { text: string; cause: FailCause }>();
  // Per client, the blocks of its last reply from the present worker.
  private readonly received = new Map<number, string[]>();

  constructor(private readonly makeWorker: () => WorkerLike) {}

  client(listener: ParseListener): MarkdownClient {
    const id = this.nextClient++;
    this.listeners.set(id, listener);
    return {
      parse: (text, whole) => {
        const failed = this.failed.get(id);
        if (failed !== undefined && text.startsWith(failed.text) && (failed.cause === "shape" || !whole)) {
          this.waiting.delete(id);
          listener(text, null, failed.cause);
          return;
        }
        this.failed.delete(id);
        this.waiting.delete(id);
        this.waiting.set(id, { text, whole });
        this.pump();
      },
      close: () => {
        this.listeners.delete(id);
        this.waiting.delete(id);
        this.failed.delete(id);
        this.received.delete(id);
        this.worker?.postMessage({ kind: "close", client: id } satisfies ParseRequest);
      },
    };
  }

  private start(): WorkerLike {
    const worker = this.makeWorker();
    this.ready = false;
    worker.onmessage = (event) => {
      if ("ready" in event.data) this.started();
      else this.answered(event.data);
    };
    // A worker that cannot run (it failed to load, or threw outside a parse) fails the text it had.
    worker.onerror = () => this.stop("failed");
    return worker;
  }

  // The worker can parse: the parse in hand's time starts now.
  private started(): void {
    this.ready = true;
    const busy = this.busy;
    if (busy !== null && busy.timer === null && busy.blocks === null) busy.timer = this.limit(busy.text);
  }

  private limit(text: string): ReturnType<typeof setTimeout> {
    return setTimeout(() => this.stop("time"), parseLimitMs(text));
  }

  private pump(): void {
    if (this.busy !== null) return;
    const next = this.waiting.entries().next();
    if (next.done) return;
    const [client, { text, whole }] = next.value;
    this.waiting.delete(client);
    try {
      this.worker ??= this.start();
    } catch {
      this.deliver(client, text, null, "failed");
      return this.pump();
    }
    const timer = this.ready ? this.limit(text) : null;
    const id = this.nextParse++;
    this.busy = { client, id, text, timer, blocks: null };
    this.worker.postMessage({ kind: "parse", client, id, text, whole } satisfies ParseRequest);
  }

  private answered(reply: ParseReply): void {
    const busy = this.busy;
    if (busy === null || busy.client !== reply.client || busy.id !== reply.id) return;
    // The parse is over: the rest of its answer is already on its way.
    if (busy.timer !== null) clearTimeout(busy.timer);
    busy.timer = null;
    const open = this.listeners.has(reply.client);
    if (reply.blocks !== null && open) {
      busy.blocks ??= (this.received.get(reply.client) ?? []).slice(0, reply.from);
      for (const block of unpackBlocks(reply.blocks)) busy.blocks.push(block);
      if (reply.more) return;
    }
    this.busy = null;
    const blocks = reply.blocks !== null && open ? busy.blocks : null;
    if (blocks !== null) this.received.set(reply.client, blocks);
    else this.received.delete(reply.client);
    // A client that closed meanwhile is told nothing; one whose text failed gets null.
    if (open) this.deliver(reply.client, busy.text, blocks, "shape");
    this.pump();
  }

  // The parse in hand ran out of time or its worker failed: the worker ends with it, and its text is shown as plain
  // text.
  private stop(cause: FailCause): void {
    this.worker?.terminate();
    this.worker = null;
    this.ready = false;
    this.received.clear();
    const busy = this.busy;
    if (busy === null) return;
    if (busy.timer !== null) clearTimeout(busy.timer);
    this.busy = null;
    this.deliver(busy.client, busy.text, null, cause);
    this.pump();
  }

  private deliver(client: number, text: string, blocks: string[] | null, cause: FailCause): void {
    if (blocks !== null) {
      this.listeners.get(client)?.(text, blocks);
      return;
    }
    this.failed.set(client, { text, cause });
    this.listeners.get(client)?.(text, null, cause);
  }
}

// Where no worker can run (tests in a simulated page), texts are parsed at once on the calling thread.
export class InlineParser {
  client(listener: ParseListener): MarkdownClient {
    const document = new MarkdownDocument();
    return {
      parse: (text, whole) => {
        let blocks: string[] | null;
        try {
          blocks = whole ? document.finish(text) : document.update(text);
        } catch {
          listener(text, null, "shape");
          return;
        }
        listener(text, blocks);
      },
      close: () => {},
    };
  }
}

let shared: MarkdownParser | InlineParser | null = null;

export function markdownParser(): MarkdownParser | InlineParser {
  shared ??=
    typeof Worker === "undefined"
      ? new InlineParser()
      : new MarkdownParser(
          () => new Worker(new URL("./worker.ts", import.meta.url), { type: "module" }) as WorkerLike,
        );
  return shared;
}
