import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A buyer whose order for an agent is running, a project folder held in memory, and a native side that plays the
// rented session: it starts, answers turns and ends when asked. The test emits the agent's events.
function buyerWithRentedAgent(theme) {
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, emitNative, nativeKey, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right", "pelko-approval-mode"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const project = new MemoryProject("/home/lan/shop", {
    "src/cart.ts": "export const total = (items) => items.reduce((s, i) => s + i.price, 0);\n",
    "package.json": '{ "name": "shop" }\n',
  });
  const order = {
    id: "ord-7",
    status: "InProgress",
    createdAt: "2026-12-14T09:00:00Z",
    orderNo: "PK-1042",
    sellerName: "Minh Trí",
    listingTitle: "Claude Code Max",
    price: 200000,
    unitPrice: 2.5,
    totalCu: 0,
    canReview: true,
  };
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.onApi("GET", "/api/v1/orders?role=buyer&pageSize=30", () => ({ items: [order] }));
  bridge.on("buyer_current", nativeReply("buyer_current", null));
  bridge.on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [".env"], maxReadBytes: 262144 }));
  bridge.on("buyer_start", ({ orderId, root }) => ({
    orderId,
    sessionId: "sess-1",
    provider: "claude-code",
    endsAt: new Date(Date.now() + 7_200_000).toISOString(),
    root,
    checkpoints: true,
  }));
  bridge.on("buyer_status", nativeReply("buyer_status", { state: "connecting", mode: "Ask" }));
  bridge.on("history_get", nativeReply("history_get", []));
  bridge.on("buyer_send", nativeReply("buyer_send", "turn-1"));
  bridge.on("buyer_approval", nativeReply("buyer_approval", null));
  bridge.on("buyer_handoff", nativeReply("buyer_handoff", { markdown: "# Bàn giao\n", package: {} }));
  bridge.on("buyer_changes", nativeReply("buyer_changes", [{ status: "M", path: "src/cart.ts" }]));
  bridge.on("buyer_checkpoints", () =>
    bridge.callsOf("buyer_approval").length
      ? [
          { id: "c2", label: "Trước lượt 1", at: "2026-12-14T09:41:00+07:00" },
          { id: "c1", label: "Baseline PK-1042", at: "2026-12-14T09:30:00+07:00" },
        ]
      : [{ id: "c1", label: "Baseline PK-1042", at: "2026-12-14T09:30:00+07:00" }],
  );
  // The seller's app answers the end when the test says (`window.answerEnd()`), as a slow one would.
  bridge.on(
    "buyer_end",
    () =>
      new Promise((resolve) => {
        window.answerEnd = () => {
          order.status = "Completed";
          order.endReason = "buyer-ended";
          order.duePrice = 1250;
          Object.assign(order, { totalInputTokens: 12000, totalCachedTokens: 40000, totalOutputTokens: 800 });
          resolve(null);
        };
      }),
  );
  bridge.on("buyer_leave", nativeReply("buyer_leave", null));
  bridge.onApi("POST", "/api/v1/orders/ord-7/review", () => {
    order.canReview = false;
    return { ok: true };
  });
  bridge.on("plugin:dialog|message", (args) => (args.buttons === "OkCancel" ? "Ok" : null));
  window.__PELKO__ = bridge;
  // As the native side emits them: its own examples (fixtures/native.ts) with these values.
  window.agent = (kind, payload) => emitNative(bridge, nativeKey("buyer-session", { kind, payload }), payload);
}

const calls = (page, name) => page.evaluate((n) => window.__PELKO__.callsOf(n).map((c) => c.args), name);

for (const theme of ["light", "dark"]) {
  test(`workspace → automatic start → streamed turn → tool card → approval → checkpoint → end → review (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyerWithRentedAgent, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);

    // The running order starts by itself; the pane waits for the secure channel.
    await page.getByText("Đang kết nối tới máy người cho thuê…").waitFor();
    const [start] = await calls(page, "buyer_start");
    assert.equal(start.orderId, "ord-7");
    assert.equal(start.root, "/home/lan/shop");
    assert.equal(start.policy.approvalMode, "Ask");
    await page.evaluate(() => window.agent("status", { state: "secure" }));
    await page.getByText("AI đã sẵn sàng").waitFor();
    await page.getByText("Đang thuê AI · Minh Trí").waitFor();

    // A turn: streamed text, a file read and an edit, then a command that needs approval.
    const box = page.getByRole("textbox", { name: "Yêu cầu cho AI" });
    await box.fill("Sửa hàm total để tính cả số lượng");
    await box.press("Enter");
    const [sent] = await calls(page, "buyer_send");
    assert.equal(sent.text, "Sửa hàm total để tính cả số lượng");
    await page.getByText("AI đang làm việc…").waitFor();
    await page.evaluate(async () => {
      const words = "Mình sẽ đọc `src/cart.ts` rồi sửa **total** để nhân với số lượng.\n\n".match(/.{1,6}/gs);
      for (const w of words) {
        window.agent("event", { kind: "text_delta", text: w });
        await new Promise((r) => setTimeout(r, 5));
      }
      window.agent("event", { kind: "tool_requested" });
      window.agent("tool", { callId: "t1", tool: "read_file", args: { path: "src/cart.ts" }, status: "running" });
      window.agent("tool", { callId: "t1", tool: "read_file", status: "done", summary: "1 dòng" });
      window.agent("tool", { callId: "t2", tool: "edit_file", args: { path: "src/cart.ts" }, status: "running" });
      window.agent("tool", { callId: "t2", tool: "edit_file", status: "done", summary: "ok" });
      window.agent("files", { touched: ["src/cart.ts"] });
      // An edit the folder refused: the card says why, and there is no change to show.
      window.agent("tool", { callId: "t2b", tool: "edit_file", args: { path: "package.json" }, status: "running" });
      window.agent("tool", { callId: "t2b", tool: "edit_file", status: "failed", summary: "WRITE_FAILED: Permission denied" });
      window.agent("tool", { callId: "t3", tool: "run_command", args: { command: "npm test" }, status: "running" });
      window.agent("approval", { callId: "t3", command: "npm test", cwd: "/home/lan/shop" });
    });
    const dialog = page.getByRole("alertdialog", { name: "AI muốn chạy lệnh trên máy bạn" });
    await dialog.waitFor();
    await page.getByRole("button", { name: /^Sửa src\/cart\.ts/ }).waitFor();
    // When the page handled the last key, by its own clock (a busy machine may hand keys over late).
    await page.evaluate(() => document.addEventListener("keydown", () => (window.__lastKey = performance.now()), true));
    // An "a" typed the moment the question appears is not an answer; Enter never is.
    await page.keyboard.press("a");
    await page.keyboard.press("Enter");
    assert.deepEqual(await calls(page, "buyer_approval"), []);
    await shot(page, `session-approval-${theme}`);
    // The dialog's quiet moment, counted as the page counts it: from the last key it handled.
    await page.waitForFunction(() => performance.now() - window.__lastKey > 1_000);
    await page.keyboard.press("a");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "buyer_approval"), [{ callId: "t3", choice: "Allow" }]);

    await page.evaluate(() => {
      window.agent("command_output", { callId: "t3", line: " ✓ tests/cart.test.ts (3 tests)" });
      window.agent("tool", { callId: "t3", tool: "run_command", status: "done", summary: "exit 0" });
      window.agent("checkpoint", { id: "c2", label: "Trước lượt 1" });
      window.agent("event", {
        kind: "assistant_text",
        text: "Đã sửa `src/cart.ts`:\n\n```ts\nexport const total = (items) => items.reduce((s, i) => s + i.price * i.qty, 0);\n```\n\nKiểm thử đều qua.",
      });
      window.agent("event", { kind: "turn_completed", input_tokens: 12000, cached_input_tokens: 40000, output_tokens: 800 });
    });
    await page.getByText("Kiểm thử đều qua.").waitFor();
    // 12000 + 4000 + 4000 = 20000 units at 2.5 đồng per 1000.
    await page.getByText("50đ · còn 199.950đ · 1 lượt").waitFor();
    await page.getByRole("button", { name: /^Chạy lệnh npm test/ }).click();
    await page.getByText("✓ tests/cart.test.ts (3 tests)").waitFor();
    await page.getByText("Không ghi được file: không có quyền ghi").waitFor();
    const diffs = (await calls(page, "buyer_file_diff")).length;
    await page.getByRole("button", { name: /^Sửa package\.json/ }).click();
    assert.equal((await calls(page, "buyer_file_diff")).length, diffs);
    assert.equal(await page.getByText(/WRITE_FAILED/).count(), 0);
    await shot(page, `session-turn-${theme}`);

    // The checkpoint of the turn in "Điểm AI".
    await page.getByRole("button", { name: "Git & điểm khôi phục" }).click();
    await page.getByRole("tab", { name: /Điểm AI/ }).click();
    await page.getByText("Trước lượt 1").waitFor();
    await shot(page, `session-checkpoints-${theme}`);

    // End: asked once, the order settles, the pane shows what was used.
    await page.getByRole("button", { name: "Kết thúc" }).click();
    // Until the seller's app answers, the pane says the end is on its way.
    await page.getByRole("status").filter({ hasText: "Đang kết thúc phiên…" }).waitFor();
    await page.getByText("· đang kết thúc phiên…").waitFor();
    await shot(page, `session-ending-${theme}`);
    await page.waitForFunction(() => typeof window.answerEnd === "function");
    await page.evaluate(() => window.answerEnd());
    await page.getByText("Phiên làm việc đã kết thúc").waitFor();
    assert.deepEqual(await calls(page, "buyer_end"), [{ orderId: "ord-7" }]);
    const handoffs = await calls(page, "buyer_handoff");
    assert.equal(handoffs[0].orderId, "ord-7");
    // The order was running: the review is asked for at once.
    const review = page.getByRole("dialog", { name: "Phiên đã kết thúc · PK-1042" });
    await review.waitFor();
    await shot(page, `session-review-${theme}`);
    await review.getByRole("button", { name: "Gửi đánh giá" }).click();
    await review.waitFor({ state: "detached" });
    assert.deepEqual(
      (await calls(page, "api_request")).filter((c) => c.path === "/api/v1/orders/ord-7/review").map((c) => c.body.rating),
      [5],
    );
    await page.getByText(/Đã dùng 1\.250đ \(53k token\)/).waitFor();
    await page.getByText("Chưa có AI", { exact: true }).waitFor();
    await shot(page, `session-ended-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// The project opened, the session secure and a turn sent: the agent's answer is the test's to emit.
async function turnStarted(theme, prompt) {
  const { page, problems } = await openPage(h.browser.context, buyerWithRentedAgent, theme);
  await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);
  await page.getByText("Đang kết nối tới máy người cho thuê…").waitFor();
  await page.evaluate(() => window.agent("status", { state: "secure" }));
  await page.getByText("AI đã sẵn sàng").waitFor();
  const box = page.getByRole("textbox", { name: "Yêu cầu cho AI" });
  await box.fill(prompt);
  await box.press("Enter");
  await page.getByText("AI đang làm việc…").waitFor();
  return { page, problems, box };
}

// A session whose checkpoints are off (here the store could not be checked in time): the pane says so, and why,
// before anything else, so the buyer knows that nothing the agent changes can be taken back.
for (const theme of ["light", "dark"]) {
  test(`a session without checkpoints says why at once (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyerWithRentedAgent, theme);
    const why =
      "Checkpoint bị tắt trong phiên này: kiểm tra kho checkpoint của thư mục không xong trong 3 phút. Thay đổi của " +
      "agent sẽ không hoàn tác được bằng checkpoint.";
    await page.addInitScript((checkpointsError) => {
      const { nativeExample } = window.PelkoFake;
      window.__PELKO__.on("buyer_start", ({ orderId, root }) =>
        nativeExample("reply/buyer_start/checkpoints-off", {
          orderId,
          root,
          sessionId: "sess-1",
          provider: "claude-code",
          endsAt: new Date(Date.now() + 7_200_000).toISOString(),
          checkpointsError,
        }),
      );
    }, why);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);
    await page.getByText(why).waitFor({ state: "visible" });
    await page.getByText("Đang thuê AI · Minh Trí").waitFor();
    await shot(page, `checkpoints-off-${theme}`);
    assert.deepEqual(problems, []);
  });
}

// A hostile seller's agent: a reply of 5,000 nested quotes, 1,000 nested list levels, a huge table and runs of
// brackets, streamed in; then a command whose text and folder hide a right-to-left override. The window stays
// usable, the reply shows what it could not parse as plain text, the buyer's typing is kept, and the approval shows
// every hidden character.
for (const theme of ["light", "dark"]) {
  test(`a hostile reply and a disguised command (${theme})`, async () => {
    const { page, problems, box } = await turnStarted(theme, "Kiểm tra giúp");
    await box.fill("đang gõ dở");
    await page.evaluate(async () => {
      const reply = [
        "Đây là **kết quả** phân tích:",
        ">".repeat(5000) + " trích dẫn sâu",
        Array.from({ length: 1000 }, (_, i) => " ".repeat(i * 2) + "- mục").join("\n"),
        "|a".repeat(600) + "|\n" + "|-".repeat(600) + "|\n" + "x\n".repeat(400),
        "[".repeat(3000) + "`".repeat(3000) + "*_".repeat(3000),
        "Xong, xem `src/cart.ts` và `../../etc/passwd.txt`.",
      ].join("\n\n");
      for (let at = 0; at < reply.length; at += 400) {
        window.agent("event", { kind: "text_delta", text: reply.slice(at, at + 400) });
        if (at % 4000 === 0) await new Promise((r) => setTimeout(r, 0));
      }
      window.agent("event", { kind: "turn_completed", input_tokens: 10, cached_input_tokens: 0, output_tokens: 10 });
    });
    // The whole answer shows while the parser works on it (as it stands), and after (as Markdown, or as plain text
    // under the notice once the parser gives up): its end is there either way.
    await page.getByText("Xong, xem").first().waitFor();
    assert.ok((await page.locator("strong", { hasText: "kết quả" }).count()) <= 1);
    // A path that climbs out of the project is never a way to open it.
    assert.equal(await page.getByRole("button", { name: "../../etc/passwd.txt" }).count(), 0);
    assert.equal(await box.inputValue(), "đang gõ dở");
    // The pane followed the answer to its end.
    await page.getByText("Xong, xem").first().waitFor({ state: "visible" });
    await shot(page, `hostile-reply-${theme}`);
    // What is nested past the page's depth, and the table of far more cells than text, are shown as their source
    // under words that say so.
    const deep = page.getByText("Phần này lồng quá sâu", { exact: false }).first();
    await deep.scrollIntoViewIfNeeded();
    await deep.waitFor({ state: "visible" });
    await page.getByText("Bảng trên có nhiều ô hơn số ký tự", { exact: false }).first().waitFor();
    await shot(page, `hostile-reply-notice-${theme}`);

    await page.evaluate(() =>
      window.agent("approval", { callId: "t9", command: "rm -rf src/\u202Eppa\u200B\r", cwd: "/home/lan/shop/\u202Eppa" }),
    );
    const dialog = page.getByRole("alertdialog", { name: "AI muốn chạy lệnh trên máy bạn" });
    await dialog.waitFor();
    assert.ok((await dialog.innerText()).includes("rm -rf src/⟨U+202E⟩ppa⟨U+200B⟩⟨U+000D⟩"));
    assert.ok((await dialog.innerText()).includes("Thư mục: /home/lan/shop/⟨U+202E⟩ppa"));
    await shot(page, `hostile-approval-${theme}`);
    assert.deepEqual(problems, []);
  });
}

// A long answer (thousands of blocks): only the boxes near the view are on the page, its first blocks' too; scrolling
// up over the others fills them in, with their own text, and what is read does not move when a box above it is
// filled in. Streamed in two parts (light): the blocks drawn before it grew past the bound are let go once far.
// Whole (dark): in boxes from the start.
for (const [theme, streamed] of [["light", true], ["dark", false]]) {
  test(`a long answer read from its end back up (${theme}, ${streamed ? "streamed" : "whole"})`, async () => {
    const { page, problems } = await turnStarted(theme, "Liệt kê các bước");
    const steps = (from, to) => {
      const out = [];
      for (let i = from; i <= to; i++) {
        if (i % 100 === 0) out.push(`## Phần ${i / 100}\n\n\`\`\`ts\nexport const phan${i} = ${i}; // phần ${i / 100}\n\`\`\``);
        else out.push(`Bước ${i}: sửa \`src/m${i}.ts\` rồi **chạy** lại kiểm thử.`);
      }
      return out.join("\n\n");
    };
    const drawnWhole = () => page.waitForFunction(() => document.querySelector(".pelko-markdown[data-drawn=all]"), null, { timeout: 120_000 });
    if (streamed) {
      // A thousand steps (about 2,000 top-level nodes, no box), drawn; then the rest.
      await page.evaluate((text) => window.agent("event", { kind: "text_delta", text }), steps(1, 1_000));
      await page.getByText("Bước 999:").waitFor({ timeout: 120_000 });
      await drawnWhole();
      assert.equal(await page.locator(".pelko-markdown-box").count(), 0);
      await page.evaluate((text) => window.agent("event", { kind: "text_delta", text }), "\n\n" + steps(1_001, 3_000) + "\n\nHết các bước.");
    } else {
      await page.evaluate((text) => window.agent("event", { kind: "assistant_text", text }), steps(1, 3_000) + "\n\nHết các bước.");
    }
    await page.evaluate(() => window.agent("event", { kind: "turn_completed", input_tokens: 10, cached_input_tokens: 0, output_tokens: 10 }));
    // The pane followed the answer to its end.
    await page.getByText("Hết các bước.").waitFor({ state: "visible", timeout: 120_000 });
    const transcript = page.getByTestId("chat-transcript");
    await drawnWhole();
    const counts = () =>
      page.evaluate(() => {
        const boxes = [...document.querySelectorAll(".pelko-markdown-box")];
        return { boxes: boxes.length, drawn: boxes.filter((b) => b.childElementCount > 0).length };
      });
    // Wait for the observers' first reports: far boxes become placeholders, and every block is in a box, the first
    // ones too (streamed: those drawn before the answer grew past the bound, let go one a task).
    await page.waitForFunction(() => {
      const blocks = [...document.querySelector(".pelko-markdown").children];
      return blocks.every((b) => b.matches(".pelko-markdown-box")) && blocks.filter((b) => b.childElementCount > 0).length < blocks.length / 4;
    }, null, { timeout: 60_000 });
    const atEnd = await counts();
    assert.ok(atEnd.boxes >= 90, JSON.stringify(atEnd));
    assert.equal(await page.getByText("Bước 1:", { exact: false }).count(), 0);
    await shot(page, `long-answer-end-${theme}`);

    // Up a screen at a time to a heading far above, in the boxes: each is filled in as it comes near; then on up to
    // one among the answer's first blocks.
    for (const heading of ["Phần 15", "Phần 5"]) {
      const target = page.getByRole("heading", { name: heading, exact: true });
      for (let i = 0; i < 600 && (await target.count()) === 0; i++) {
        await transcript.evaluate((el) => el.scrollBy(0, -el.clientHeight));
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      }
      await target.scrollIntoViewIfNeeded();
      await target.waitFor({ state: "visible" });
      // The heading stays where it is while the boxes around it settle (within a pixel: the scroller moves by whole
      // pixels, the blocks' heights are fractions).
      const top = await target.evaluate((el) => el.getBoundingClientRect().top);
      await transcript.evaluate((el) => el.scrollBy(0, -el.clientHeight * 2));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await transcript.evaluate((el) => el.scrollBy(0, el.clientHeight * 2));
      for (let i = 0; i < 5; i++) await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const after = await target.evaluate((el) => el.getBoundingClientRect().top);
      assert.ok(Math.abs(after - top) < 1, `${heading}: ${top} then ${after}`);
      // Its own code block follows it, whole, with its copy button.
      const number = Number(heading.split(" ")[1]) * 100;
      const code = page.getByText(`export const phan${number} = ${number}; // phần ${number / 100}`);
      await code.waitFor({ state: "visible" });
      assert.ok((await counts()).drawn < atEnd.boxes / 4);
      await shot(page, `long-answer-${heading === "Phần 5" ? "start" : "middle"}-${theme}`);
    }
    // The end is off the page now.
    assert.equal(await page.getByText("Hết các bước.").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// Three megabytes pasted, then sent: the box says each is under way before the window spends its seconds on the
// text, the paste lands where the caret was and the send hands the whole text over.
for (const theme of ["light", "dark"]) {
  test(`a large paste and its send show they are under way (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, buyerWithRentedAgent, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fshop`);
    await page.getByText("Đang kết nối tới máy người cho thuê…").waitFor();
    await page.evaluate(() => window.agent("status", { state: "secure" }));
    await page.getByText("AI đã sẵn sàng").waitFor();
    // The send is answered when the test says, as a slow channel would.
    await page.evaluate(() => {
      window.__PELKO__.on("buyer_send", () => new Promise((resolve) => (window.answerSend = () => resolve("turn-1"))));
    });
    const box = page.getByRole("textbox", { name: "Yêu cầu cho AI" });
    await box.fill("Xem log: ");
    // Each status is caught by the page itself, the moment it is drawn.
    await page.evaluate(() => {
      window.__seen = [];
      new MutationObserver(() => {
        for (const s of document.querySelectorAll("[role=status]")) if (!window.__seen.includes(s.textContent)) window.__seen.push(s.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      const data = new DataTransfer();
      data.setData("text/plain", "dòng log\n".repeat(350_000));
      document.querySelector("textarea[aria-label='Yêu cầu cho AI']").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => document.querySelector("textarea[aria-label='Yêu cầu cho AI']").value.length > 3_000_000);
    assert.ok((await page.evaluate(() => window.__seen)).includes("Đang dán văn bản lớn…"));
    assert.ok((await box.inputValue()).startsWith("Xem log: dòng log\n"));
    await box.press("Enter");
    await page.getByRole("status").filter({ hasText: "Đang gửi yêu cầu lớn…" }).waitFor();
    assert.equal(await box.inputValue(), "");
    await shot(page, `large-send-${theme}`);
    await page.waitForFunction(() => typeof window.answerSend === "function");
    const [sent] = await calls(page, "buyer_send");
    assert.equal(sent.text.length, "Xem log: ".length + "dòng log\n".length * 350_000 - 1);
    await page.evaluate(() => window.answerSend());
    await page.getByText("Đang gửi yêu cầu lớn…").waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await page.close();
  });
}
