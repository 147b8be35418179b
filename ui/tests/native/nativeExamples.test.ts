import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { NATIVE_EVENTS, NATIVE_EXAMPLES, emitNative, eventOf, nativeEvent, nativeExample, nativeReply } from "../../fixtures/native";
import { FakeBridge } from "../../src/native/fakeBridge";

// The page is tested against what the native side really sends (ui/fixtures/native-examples.json, written by the
// native tests). These rows keep that file and the page's tests in step: every command and event the page reads
// has an example, and every example is fed to the page by some test or fixture.

const UI = process.cwd();
const read = (path: string) => readFileSync(path, "utf8");

function filesUnder(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) filesUnder(path, out);
    else if (/\.(ts|tsx|mjs)$/.test(name)) out.push(path);
  }
  return out;
}

// The app's commands, from its own table.
const COMMANDS = [...read(resolve(UI, "../src/app/command_table.cpp")).matchAll(/\ba?sync\("([a-z_]+)"/g)].map((m) => m[1]);
const PAGE_SOURCE = filesUnder(resolve(UI, "src")).map(read).join("\n");
const CALLED = COMMANDS.filter((c) => PAGE_SOURCE.includes(`"${c}"`));

// Commands the page calls whose answer it never gets or never reads, and why no native test writes one.
const NO_EXAMPLE: Record<string, string> = {
  update_install: "answers only a failure: on success the app is replaced and started again",
  project_reveal: "opens the desktop's file manager; the page reads only a failure",
};

// The marketplace's events the page acts on (handed on by the native side as "server-event").
const SERVER_TYPES = [
  "force_logout",
  "order.updated",
  "rental.offer",
  "wallet.updated",
  "topup.completed",
  "session.usage",
  "session.warn_ending",
  "session.warn_idle",
  "session.warn_budget",
  "session.terminate",
];

// The kinds of "buyer-session" and of its agent events the chat pane reads.
const SESSION_KINDS = ["status", "approval", "tool", "command_output", "notice", "files"];
const AGENT_KINDS = ["text_delta", "assistant_text", "tool_requested", "turn_completed", "turn_failed"];

const TESTS = [...filesUnder(resolve(UI, "tests")), ...filesUnder(resolve(UI, "fixtures")), ...filesUnder(resolve(UI, "e2e"))]
  .filter((f) => !f.endsWith("nativeExamples.test.ts"))
  .map(read)
  .join("\n");

// An example counts as fed when its key is written out in a test or fixture, a reply's also when its command is
// named in a call of the helpers that answer with it (`nativeReply`, and the fixtures' own `shaped` and `done`).
const REPLIES_NAMED = new Set([...TESTS.matchAll(/\b(?:nativeReply|shaped|done)\(\s*"([a-z_/-]+)"/g)].map((m) => `reply/${m[1]}`));
const used = (key: string) => TESTS.includes(`"${key}"`) || REPLIES_NAMED.has(key);

describe("native examples", () => {
  it("the page calls commands of the app's table only, and has an example of each answer it reads", () => {
    expect(COMMANDS).toHaveLength(58);
    const missing = CALLED.filter((c) => !(c in NO_EXAMPLE) && !(`reply/${c}` in NATIVE_EXAMPLES));
    expect(missing).toEqual([]);
    for (const c of Object.keys(NO_EXAMPLE)) expect(CALLED).toContain(c);
  });

  it("has an example of every event the page listens to, of each marketplace type and session kind it reads", () => {
    const keys = Object.keys(NATIVE_EXAMPLES);
    for (const event of NATIVE_EVENTS) {
      expect(PAGE_SOURCE).toContain(`"${event}"`);
      expect(keys.some((k) => !k.startsWith("reply/") && eventOf(k) === event), event).toBe(true);
    }
    const missing = [
      ...SERVER_TYPES.map((t) => `server-event/${t}`),
      ...SESSION_KINDS.map((k) => `buyer-session/${k}`),
      ...AGENT_KINDS.map((k) => `buyer-session/event/${k}`),
      "local-term/line",
      "local-term/done",
    ].filter((k) => !keys.some((key) => key === k || key.startsWith(`${k}/`)));
    expect(missing).toEqual([]);
  });

  it("feeds every example to the page in some test or fixture", () => {
    const unused = Object.keys(NATIVE_EXAMPLES).filter((k) => !used(k));
    expect(unused).toEqual([]);
  });

  it("lays values over an example but never a field the native side does not send", () => {
    const key = Object.keys(NATIVE_EXAMPLES).find((k) => k.startsWith("seller-session/started"));
    expect(key).toBeDefined();
    expect(nativeEvent<{ payload: { orderNo: string } }>(key!, { orderNo: "PK-9" }).payload.orderNo).toBe("PK-9");
    expect(() => nativeEvent(key!, { orderNumber: "PK-9" })).toThrow(/no such field/);
    expect(() => nativeExample("reply/no_such_command")).toThrow(/no native example/);
    expect(() => nativeReply("auth_state", { user: null, signedIn: true })).toThrow(/signedIn/);
    const bridge = new FakeBridge();
    const got: unknown[] = [];
    void bridge.listen("seller-session", (d) => got.push(d.payload));
    emitNative(bridge, key!);
    expect(got).toEqual([NATIVE_EXAMPLES[key!]]);
  });
});
