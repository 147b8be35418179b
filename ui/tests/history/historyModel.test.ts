import { describe, expect, it } from "vitest";
import { entrySubtitle, exportFileName, exportMarkdown, readHistoryList, readJournal } from "../../src/history/historyModel";
import { HISTORY_LIST, JOURNAL } from "../../fixtures/wallet";

describe("history readers", () => {
  it.each([[{}], [null], [[null, 1, "x", { title: "no order id" }]]])("%o lists nothing", (reply) =>
    expect(readHistoryList(reply)).toEqual([]),
  );

  it("reads entries, a null meta giving empty parts", () => {
    const list = readHistoryList(HISTORY_LIST);
    expect(list.map((e) => e.orderId)).toEqual(["ord-1", "ord-2"]);
    expect(entrySubtitle(list[1])).toMatch(/^ ·  · \d\d:\d\d 08\/12\/2026$/);
    expect(entrySubtitle({ ...list[0], updatedAt: "" })).toBe("PK-1042 · claude-code · ");
  });

  it("journal records keep their order; odd ones are dropped, missing data is empty", () => {
    expect(readJournal([null, { kind: "prompt" }, { ts: "1", kind: "assistant", data: { text: "x" } }])).toEqual([
      { ts: "", kind: "prompt", data: {} },
      { ts: "1", kind: "assistant", data: { text: "x" } },
    ]);
    expect(readJournal({})).toEqual([]);
  });
});

describe("Markdown export", () => {
  it.each([
    ["a whole conversation", JOURNAL,
      "\n### Bạn\nSửa lỗi đăng nhập giúp tôi\n\n### AI\nĐã sửa **auth.ts**:\n\n- kiểm tra token\n- [tài liệu](https://example.com/docs)\n\n> `npm test` → exit 0\n\n\n"],
    ["only a session record", [{ ts: "1", kind: "session", data: {} }], ""],
    ["usage and pin between two records add empty lines",
      [{ ts: "1", kind: "prompt", data: { text: "a" } }, { ts: "2", kind: "usage", data: {} }, { ts: "3", kind: "pin", data: {} }, { ts: "4", kind: "assistant", data: { text: "b" } }],
      "### Bạn\na\n\n\n\n### AI\nb\n"],
    ["missing fields", [{ ts: "1", kind: "prompt", data: {} }, { ts: "2", kind: "command", data: {} }], "### Bạn\n\n\n> `` → exit \n"],
    ["an exit code given as text", [{ ts: "1", kind: "command", data: { command: "ls", exitCode: "-1" } }], "> `ls` → exit -1\n"],
  ])("%s", (_name, records, markdown) => expect(exportMarkdown(readJournal(records))).toBe(markdown));

  it.each([
    ["o-1", "PK-000001", "pelko-PK-000001.md"],
    ["o-1", undefined, "pelko-o-1.md"],
    ["o-1", " ", "pelko-o-1.md"],
    ["ord-1", "", "pelko-ord-1.md"],
    ["a/b\\c\u0000", "", "pelko-a_b_c_.md"],
    ["o-2", "PK/7", "pelko-PK_7.md"],
  ])("file name for %o numbered %o", (id, no, name) => expect(exportFileName(id, no)).toBe(name));
});
