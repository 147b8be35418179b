import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

// A project with a folder of 30,000 files, and a terminal whose command floods: the fake native side sends what the
// app sends for `seq 1 2000000`, its first 10 lines, then batches of the last 600 lines every 50 ms with the count of
// the lines skipped; `echo <word>` prints its word. The argument: the theme, with ":endless" for a terminal that floods with one
// endless line instead, or ":binary" for `cat` of a binary file.
function bigProject(arg) {
  const [theme, kind] = String(arg).split(":");
  const { FakeBridge, APP_FIXTURE, USERS, signedIn, MemoryProject, nativeReply } = window.PelkoFake;
  for (const key of ["pelko-projects", "pelko-pane-left", "pelko-pane-right"]) localStorage.removeItem(key);
  localStorage.setItem("pelko-theme", theme);
  const files = { "README.md": "# Kho lớn\n" };
  for (let i = 0; i < 30000; i++) files[`big/f${String(i).padStart(5, "0")}.txt`] = `${i}\n`;
  const project = new MemoryProject("/home/lan/kho", files);
  const bridge = new FakeBridge(APP_FIXTURE, project.fixture());
  bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
  bridge.on("project_exec", ({ command }) => {
    if (command.startsWith("echo ")) {
      const line = command.slice(5);
      setTimeout(() => bridge.emit("local-term", { kind: "line", stream: "stdout", line, more: false }), 10);
      setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 0 }), 20);
      return null;
    }
    if (kind === "endless") {
      // What the app sends for one endless line of 50 MB: pieces of 64 KiB that go on, four in each gathering, what
      // went counted by its size, then the last piece with the line that followed it.
      const piece = { stream: "stdout", line: "x".repeat(64 * 1024), more: true };
      const gone = 34 * 64 * 1024;
      for (let k = 0; k < 20; k++)
        setTimeout(() => bridge.emit("local-term", { kind: "lines", lines: [piece, piece, piece, piece], skipped: 0, skippedBytes: k === 0 ? 0 : gone, skippedPieces: k > 0 }), 50 * k);
      setTimeout(() => bridge.emit("local-term", { kind: "line", stream: "stdout", line: "xxxxhết", more: false }), 1020);
      setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 0 }), 1040);
      return null;
    }
    if (kind === "binary") {
      // `cat` of a binary file: lines between its newline bytes, decoded lossily (U+FFFD for bytes that are not
      // UTF-8, and the characters of every script that random bytes make), in gatherings of 256 KiB.
      let seed = 7;
      const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
      const line = () => {
        let s = "";
        const n = 40 + Math.floor(rand() * 400);
        for (let i = 0; i < n; i++) {
          const r = rand();
          s += r < 0.45 ? "\ufffd" : r < 0.7 ? String.fromCharCode(32 + Math.floor(rand() * 95)) : r < 0.8 ? "\u0000" : String.fromCharCode(0x100 + Math.floor(rand() * 0xd000));
        }
        return { stream: "stdout", line: s, more: false };
      };
      for (let k = 0; k < 20; k++)
        setTimeout(() => bridge.emit("local-term", { kind: "lines", lines: Array.from({ length: 600 }, line), skipped: k === 0 ? 0 : 900, skippedBytes: k === 0 ? 0 : 900 * 300, skippedPieces: false }), 50 * k);
      setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 0 }), 1100);
      return null;
    }
    const total = 2_000_000;
    const batches = 40;
    const head = 10;
    const batch = (k) => {
      if (k === 0) {
        const lines = Array.from({ length: head }, (_, i) => ({ stream: "stdout", line: String(i + 1), more: false }));
        bridge.emit("local-term", { kind: "lines", lines, skipped: 0, skippedBytes: 0, skippedPieces: false });
      }
      const last = Math.round((total * (k + 1)) / batches);
      const from = last - 599;
      const before = k === 0 ? head : Math.round((total * k) / batches);
      const lines = Array.from({ length: 600 }, (_, i) => ({ stream: "stdout", line: String(from + i), more: false }));
      const skipped = from - 1 - before;
      bridge.emit("local-term", { kind: "lines", lines, skipped, skippedBytes: skipped * 7, skippedPieces: false });
    };
    for (let k = 0; k < batches; k++) setTimeout(() => batch(k), 50 * k);
    setTimeout(() => bridge.emit("local-term", { kind: "done", exitCode: 0 }), 50 * batches + 20);
    return null;
  });
  bridge.on("project_exec_stop", nativeReply("project_exec_stop", null));
  window.__PELKO__ = bridge;
}

// Types a command into the terminal and waits for its end line.
async function runCommand(page, text, ends = 1) {
  const command = page.getByRole("textbox", { name: "Lệnh" });
  await command.fill(text);
  await command.press("Enter");
  const log = page.getByRole("log", { name: "Kết quả lệnh" });
  await page.waitForFunction(
    ([n]) => [...document.querySelectorAll("[role=log] div")].filter((d) => /^— Kết thúc với mã/.test(d.textContent)).length >= n,
    [ends],
  );
  return log;
}

for (const theme of ["light", "dark"]) {
  test(`a folder of 30,000 files and a terminal flood (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, bigProject, theme);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fkho`);
    const tree = page.getByRole("tree");
    await tree.waitFor();
    await page.getByRole("button", { name: "big", exact: true }).click();
    await page.getByRole("button", { name: "f00000.txt" }).waitFor();
    // Listed whole, drawn near the view only.
    const rows = () => page.locator("[role=tree] li.pelko-tree-row").count();
    assert.ok((await rows()) < 500, `${await rows()} rows drawn`);
    await tree.evaluate((el) => {
      const scroller = el.parentElement;
      scroller.scrollTop = scroller.scrollHeight;
    });
    await page.getByRole("button", { name: "f29999.txt" }).waitFor();
    assert.ok((await rows()) < 500, `${await rows()} rows drawn at the end`);

    await page.keyboard.press("Control+`");
    await runCommand(page, "echo truoc-lu");
    await runCommand(page, "seq 1 2000000", 2);
    const log = await runCommand(page, "echo giua-2", 3);
    const text = await log.innerText();
    await shot(page, `flood-terminal-end-${theme}`);
    // The command before the flood stays with its output, and so does the one after it; of the flood its command
    // line, its first lines and its last lines, one note between them counting every line not shown.
    const first = Array.from({ length: 10 }, (_, i) => i + 1).join("\n");
    assert.ok(
      text.startsWith(`> echo truoc-lu\ntruoc-lu\n— Kết thúc với mã 0\n> seq 1 2000000\n${first}\n… (đã bỏ qua `),
      text.slice(0, 200),
    );
    const note = /… \(đã bỏ qua (\d+) dòng\) …\n(\d+)\n/.exec(text);
    assert.ok(note, text.slice(0, 300));
    assert.equal(Number(note[1]) + 11, Number(note[2]), "every line between the first lines and the last is counted");
    assert.ok(
      text.trimEnd().endsWith("1999999\n2000000\n— Kết thúc với mã 0\n> echo giua-2\ngiua-2\n— Kết thúc với mã 0"),
      text.slice(-120),
    );
    // A click answers: the file opens.
    await page.getByRole("button", { name: "f29999.txt" }).click();
    await page.getByRole("textbox", { name: "big/f29999.txt" }).waitFor();
    await log.evaluate((el) => (el.scrollTop = 0));
    await shot(page, `flood-explorer-terminal-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

for (const theme of ["light", "dark"]) {
  test(`a terminal flood of one endless line (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, bigProject, `${theme}:endless`);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fkho`);
    await page.getByRole("tree").waitFor();
    await page.keyboard.press("Control+`");
    const log = await runCommand(page, "head -c 50000000 /dev/zero | tr '\\0' x; echo hết");
    // What went is named by its size, as part of one line, never as lines.
    const note = await log.getByText(/^… \(đã bỏ qua [\d,]+ MB của một dòng dài\) …$/).textContent();
    assert.ok(note, "a note by size");
    // The view ends at the newest output, and all that it keeps of the line is there.
    const view = await log.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const last = el.lastElementChild.getBoundingClientRect();
      return { bottom: box.bottom, lastBottom: last.bottom, length: el.textContent.length };
    });
    assert.ok(view.lastBottom <= view.bottom + 1 && view.lastBottom > view.bottom - 40, JSON.stringify(view));
    assert.ok(await log.getByText("xxxxhết").isVisible());
    assert.ok(view.length > 3 * 64 * 1024, `${view.length} characters kept`);
    await log.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await shot(page, `flood-endless-line-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

for (const theme of ["light", "dark"]) {
  test(`a binary file printed to the terminal is shown as the text it holds (${theme})`, async () => {
    const { page, problems } = await openPage(h.browser.context, bigProject, `${theme}:binary`);
    await page.goto(`${h.server.url}/project?root=%2Fhome%2Flan%2Fkho`);
    await page.getByRole("tree").waitFor();
    await page.keyboard.press("Control+`");
    await runCommand(page, "echo truoc-lu");
    const log = await runCommand(page, "cat big.bin", 2);
    const text = await log.innerText();
    assert.ok(text.startsWith("> echo truoc-lu\ntruoc-lu\n"), text.slice(0, 80));
    // The output of the binary file: printable ASCII and "·" only.
    const output = await log.evaluate((el) => [...el.querySelectorAll("div.text-fg")].map((d) => d.textContent).join("\n"));
    assert.ok(output.length > 100_000, `${output.length} characters shown`);
    assert.match(output, /^[\x20-\x7e\n\t·\u00a0]*$/);
    await shot(page, `flood-binary-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
