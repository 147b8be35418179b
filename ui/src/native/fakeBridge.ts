import type { EventHandler, InvokeOptions, NativeBridge, Unlisten } from "./bridge";

// A scripted stand-in for the native side, for tests and browser scenarios: records every call, answers per
// command or per API method and path, and emits events to the page's listeners.

// How one call is answered: a fixed value, a rejection text, a list used in turn (the last one repeats), a list
// handed over in parts as the window hands over a large one (each part to the call's `onPart`, one task apart, then
// the whole list), or a function of the arguments (throwing or rejecting with a text to refuse).
export type Reply =
  | { result: unknown }
  | { parts: unknown[][] }
  | { reject: string }
  | { sequence: Reply[] }
  | { pending: true }
  | ((args: Record<string, unknown>) => unknown);

export interface Fixture {
  commands?: Record<string, Reply>;
  // Keys are "METHOD /api/v1/path" (query included when the page sends one).
  api?: Record<string, Reply>;
}

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

export class FakeBridge implements NativeBridge {
  readonly calls: RecordedCall[] = [];
  private readonly commands = new Map<string, Reply>();
  private readonly api = new Map<string, Reply>();
  private readonly turns = new Map<Reply, number>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private listenGate: Promise<void> | null = null;

  constructor(...fixtures: Fixture[]) {
    for (const f of fixtures) this.load(f);
  }

  load(fixture: Fixture): this {
    for (const [name, reply] of Object.entries(fixture.commands ?? {})) this.commands.set(name, reply);
    for (const [key, reply] of Object.entries(fixture.api ?? {})) this.api.set(key, reply);
    return this;
  }

  on(name: string, reply: Reply): this {
    this.commands.set(name, reply);
    return this;
  }

  onApi(method: string, path: string, reply: Reply): this {
    this.api.set(`${method.toUpperCase()} ${path}`, reply);
    return this;
  }

  // Holds every `listen` until the returned function is called (to test screens gone before subscribing).
  holdListens(): () => void {
    let release = () => {};
    this.listenGate = new Promise<void>((resolve) => (release = resolve));
    return () => {
      this.listenGate = null;
      release();
    };
  }

  callsOf(name: string): RecordedCall[] {
    return this.calls.filter((c) => c.name === name);
  }

  apiCalls(method?: string, path?: string): RecordedCall[] {
    return this.callsOf("api_request").filter(
      (c) => (method === undefined || c.args.method === method) && (path === undefined || c.args.path === path),
    );
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  async invoke(name: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown> {
    const recorded = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ name, args: recorded });
    let reply: Reply | undefined;
    if (name === "api_request") {
      const key = `${String(recorded.method)} ${String(recorded.path)}`;
      reply = this.api.get(key);
      if (reply === undefined) throw `NOT_FOUND|Chưa giả lập ${key}`;
    } else {
      reply = this.commands.get(name);
      if (reply === undefined) throw `Chưa giả lập lệnh ${name}`;
    }
    return this.answer(reply, recorded, options);
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    if (this.listenGate) await this.listenGate;
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const own: EventHandler = (delivery) => handler(delivery);
    set.add(own);
    return () => {
      set.delete(own);
    };
  }

  private async answer(reply: Reply, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown> {
    if (typeof reply === "function") return reply(args);
    if ("sequence" in reply) {
      const turn = this.turns.get(reply) ?? 0;
      this.turns.set(reply, turn + 1);
      const next = reply.sequence[Math.min(turn, reply.sequence.length - 1)];
      return this.answer(next, args, options);
    }
    if ("parts" in reply) {
      const whole: unknown[] = [];
      for (const part of reply.parts) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        const copy = JSON.parse(JSON.stringify(part)) as unknown[];
        whole.push(...copy);
        options?.onPart?.(copy);
      }
      return JSON.parse(JSON.stringify(whole));
    }
    if ("pending" in reply) return new Promise(() => {});
    if ("reject" in reply) throw reply.reject;
    return reply.result === undefined ? null : JSON.parse(JSON.stringify(reply.result));
  }
}
