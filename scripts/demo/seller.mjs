// The demo's seller side (started by scripts/demo.sh, through seller.sh for its private keyring): the relay the
// rented sessions pass through and the seller's app, a pelko-headless signed in as bob, whose agent is the fake
// Claude Code of the test fixtures playing the scenario below: it answers in streamed text, reads the project's
// README, edits it (a tool card with its diff), asks to run a command (an approval) and reports its usage.
//
//   node scripts/demo/seller.mjs <marketplace url> <headless app> <bridge (the pelko executable)> <home folder>
//
// Prints "seller ready" once the machine is registered and the listings show it ready, then reports what the
// seller's app does, one line an event. Ends, and stops both, on SIGTERM or SIGINT.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

const [market, headlessExe, bridgeExe, home] = process.argv.slice(2);
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "..");
const fixtures = path.join(repo, "tests", "fixtures");
const agentDir = path.join(home, "agent");
const children = [];

function stopAll(code) {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill("SIGTERM");
  process.exit(code);
}
process.on("SIGTERM", () => stopAll(0));
process.on("SIGINT", () => stopAll(0));

function fail(text) {
  console.log(`seller failed: ${text}`);
  stopAll(1);
}

// Lines of the fake agent's stream-json output.
const out = (v) => ({ out: v });
const text = (t) => out({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: t } } });
const answer = (t) => out({ type: "assistant", message: { content: [{ type: "text", text: t }] } });
const call = (name, args) => ({ call: { name, arguments: args } });
const done = (input, output) => out({ type: "result", usage: { input_tokens: input, output_tokens: output } });
const init = out({
  type: "system", subtype: "init", model: "demo",
  tools: ["mcp__ws__workspace_info", "mcp__ws__read_file", "mcp__ws__edit_file", "mcp__ws__run_command"],
});

// The probe only looks at the workspace; the sessions play the demo.
const probe = { start: [init], turns: [[call("workspace_info", {}), done(5, 7)]] };
const intro = "Chào bạn! Mình là tác tử mẫu của bản demo: mình sẽ đọc README, sửa một dòng và xin chạy một lệnh.";
const closing = "Xong: README đã được sửa (xem thẻ công cụ và phần khác biệt ở trên), lệnh đã chạy khi bạn cho phép.";
const session = {
  quietTools: true,
  start: [init],
  turns: [[
    ...intro.split(/(?<= )/).map(text), answer(intro),
    call("read_file", { path: "README.md" }),
    call("edit_file", { path: "README.md", old_string: "Xin chào thế giới", new_string: "Xin chào từ Pelko" }),
    call("run_command", { command: "cat README.md" }),
    ...closing.split(/(?<= )/).map(text), answer(closing),
    done(1200, 800),
  ]],
  defaultTurn: [
    text("Mình chỉ là tác tử mẫu của bản demo, nên chỉ trả lời câu này. "),
    answer("Mình chỉ là tác tử mẫu của bản demo, nên chỉ trả lời câu này."),
    done(300, 120),
  ],
};
const setScenario = (s) => {
  fs.mkdirSync(agentDir, { recursive: true });
  fs.writeFileSync(path.join(agentDir, "scenario.json"), JSON.stringify(s));
};

// Starts a child whose standard output is read line by line.
function start(cmd, args, env, onLine) {
  const child = spawn(cmd, args, { env, stdio: ["pipe", "pipe", "pipe"] });
  children.push(child);
  readline.createInterface({ input: child.stdout }).on("line", onLine);
  child.stderr.on("data", () => {}); // the app logs on standard error; the demo keeps its output quiet
  child.on("exit", (code, signal) => fail(`${path.basename(cmd)} ended (${signal || code})`));
  return child;
}

async function control(route, body) {
  const r = await fetch(`${market}/__control/${route}`, {
    method: body ? "POST" : "GET",
    headers: { "content-type": "application/json" },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!r.ok) throw new Error(`${route}: HTTP ${r.status}`);
  return r.json();
}

// The relay: sessions go through it.
const relayPort = await new Promise((resolve) => {
  start(process.execPath, [path.join(fixtures, "relay", "relay.js"), "--port", "0"], process.env, (line) => {
    try {
      const e = JSON.parse(line);
      if (e.event === "listening") resolve(e.port);
      else if (e.event === "joined" || e.event === "left") console.log(`relay: ${e.event} ${e.session}`);
    } catch {}
  });
});
await control("sessions", { relayUrl: `ws://127.0.0.1:${relayPort}` });

// The seller's app, with the fake agents first on PATH; its sockets and temporary files stay in its home.
const runtimeDir = path.join(home, "run");
fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
fs.mkdirSync(path.join(home, "tmp"), { recursive: true });
setScenario(probe);
const pending = new Map();
let nextId = 1;
let ready;
const started = new Promise((r) => (ready = r));
const app = start(headlessExe, [], {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: path.join(home, "data"),
  XDG_CONFIG_HOME: path.join(home, "config"),
  XDG_CACHE_HOME: path.join(home, "cache"),
  XDG_RUNTIME_DIR: runtimeDir,
  TMPDIR: path.join(home, "tmp"),
  PELKO_PROFILE: "demoseller",
  PELKO_API_URL: `${market}/`,
  PATH: `${path.join(fixtures, "agents")}:${process.env.PATH}`,
  CLAUDE_CONFIG_DIR: agentDir,
  PELKO_BRIDGE_EXE: bridgeExe,
}, (line) => {
  let msg;
  try {
    msg = JSON.parse(line);
  } catch {
    return;
  }
  if (msg.ready) ready();
  else if (msg.id !== undefined && pending.has(msg.id)) {
    pending.get(msg.id)(msg);
    pending.delete(msg.id);
  } else if (msg.event === "seller-session") {
    const p = msg.payload || {};
    const detail = p.kind === "status" ? p.payload?.state : p.kind === "started" ? p.payload?.sessionId : "";
    console.log(`seller: ${p.kind}${detail ? ` ${detail}` : ""}`);
  }
});

function cmd(name, args = {}, timeoutMs = 120_000) {
  const id = nextId++;
  app.stdin.write(`${JSON.stringify({ id, cmd: name, args })}\n`);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name}: no answer`)), timeoutMs);
    pending.set(id, (m) => {
      clearTimeout(timer);
      m.ok ? resolve(m.result) : reject(new Error(`${name}: ${m.error}`));
    });
  });
}

try {
  await started;
  await cmd("login", { email: "bob@example.com", password: "hunter2", totp: "123456" });
  const report = await cmd("cli_probe", { providerCode: "claude-code" });
  if (report.probePassed !== true) throw new Error(`the fake agent's probe did not pass: ${JSON.stringify(report)}`);
  await cmd("seller_register", { displayName: "Máy của Bob (demo)", reports: [report] });
  setScenario(session);
  // Ready once the marketplace lists the seller's Claude Code listing as ready (its gateway is connected), as a
  // buyer sees the list.
  const signIn = await fetch(`${market}/api/v1/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: "alice@example.com", password: "correct horse" }),
  });
  const { accessToken } = await signIn.json();
  for (let i = 0; ; i++) {
    const r = await fetch(`${market}/api/v1/marketplace/listings?provider=claude-code&online=true`, {
      headers: { authorization: `Bearer ${accessToken}` },
    }).catch(() => null);
    const items = r && r.ok ? (await r.json()).items : [];
    if (items.length > 0) break;
    if (i === 600) throw new Error("the marketplace never showed the seller ready");
    await new Promise((r) => setTimeout(r, 200));
  }
  console.log("seller ready");
} catch (e) {
  fail(e.message);
}
