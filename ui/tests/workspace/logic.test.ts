import { describe, expect, it } from "vitest";
import { PROJECTS_KEY } from "../../src/projects/store";
import { groupConversations, readHistory } from "../../src/workspace/conversations";
import { clampLeft, clampRight, dragLeft, dragRight, LEFT_KEY, storedWidth } from "../../src/workspace/panes";
import { changeCountOf } from "../../src/workspace/useChangeCount";
import { terminalInsertText } from "../../src/workspace/Workspace";
import {
  closeTab,
  closeTabsUnder,
  diffTab,
  diffTabId,
  fileTab,
  NO_TABS,
  openTab,
  retargetTabs,
  tabTitle,
  type TabState,
} from "../../src/workspace/tabs";

describe("pane widths", () => {
  it.each([
    ["absent", null, 280],
    ["zero", "0", 280],
    ["negative", "-5", 280],
    ["not a number", "wide", 280],
    ["blank", "  ", 280],
    ["above the limit is used as stored", "600", 600],
    ["a normal width", "320", 320],
  ])("stored left width %s", (_name, raw, width) => {
    if (raw !== null) localStorage.setItem(LEFT_KEY, raw);
    expect(storedWidth(LEFT_KEY, 280)).toBe(width);
  });

  it.each([
    [clampLeft, 100, 200],
    [clampLeft, 600, 540],
    [clampLeft, 300, 300],
    [clampRight, 100, 280],
    [clampRight, 900, 680],
    [clampRight, 500, 500],
  ])("clamps %#", (clamp, input, out) => {
    expect(clamp(input)).toBe(out);
  });

  it("a drag moves the left pane with the pointer and the right pane against it", () => {
    expect(dragLeft(600, 10)).toBe(540); // a stored 600 is clamped by the first drag
    expect(dragLeft(280, -30)).toBe(250);
    expect(dragRight(400, -50)).toBe(450);
    expect(dragRight(400, 200)).toBe(280);
  });
});

describe("tabs", () => {
  const ids = (s: TabState) => s.tabs.map((t) => t.id);
  const three = () => ["a.ts", "b.ts", "c.ts"].reduce((s, p) => openTab(s, fileTab(p)), NO_TABS);

  it("opening the same file twice keeps one tab; a line given later moves its focus", () => {
    let s = openTab(NO_TABS, fileTab("src/a.ts"));
    const key = s.tabs[0].key;
    s = openTab(s, fileTab("src/b.ts"));
    s = openTab(s, fileTab("src/a.ts", 12, 1000));
    expect(ids(s)).toEqual(["file:src/a.ts", "file:src/b.ts"]);
    expect(s.tabs[0]).toMatchObject({ key, focusLine: 12, jumpKey: 1000 });
    expect(s.selected).toBe("file:src/a.ts");
    s = openTab(s, fileTab("src/a.ts"));
    expect(s.tabs[0].focusLine).toBe(12);
  });

  it.each([
    ["the selected middle tab selects the one before", "file:b.ts", "file:b.ts", "file:a.ts"],
    ["the selected first tab selects the new first", "file:a.ts", "file:a.ts", "file:b.ts"],
    ["another tab keeps the selection", "file:c.ts", "file:a.ts", "file:c.ts"],
  ])("closing: %s", (_name, selected, close, after) => {
    const s = closeTab({ ...three(), selected }, close);
    expect(s.selected).toBe(after);
    expect(ids(s)).not.toContain(close);
  });

  it("closing the last tab selects none", () => {
    expect(closeTab(openTab(NO_TABS, fileTab("a")), "file:a")).toEqual({ tabs: [], selected: null });
  });

  it("deleting a folder closes the tabs under it, not its namesakes", () => {
    let s = ["src/a.ts", "src/sub/b.ts", "srcx/c.ts", "src"].reduce((st, p) => openTab(st, fileTab(p)), NO_TABS);
    s = openTab(s, diffTab({ path: "src/a.ts", gitRoot: "/w", staged: true }));
    s = closeTabsUnder(s, "src");
    expect(ids(s)).toEqual(["file:srcx/c.ts"]);
    expect(s.selected).toBe("file:srcx/c.ts");
  });

  it("renaming moves file tabs under the old path and keeps their editors", () => {
    let s = ["src/a.ts", "src/sub/b.ts", "srcx/c.ts"].reduce((st, p) => openTab(st, fileTab(p)), NO_TABS);
    s = { ...s, selected: "file:src/sub/b.ts" };
    const keys = s.tabs.map((t) => t.key);
    s = retargetTabs(s, "src", "lib");
    expect(ids(s)).toEqual(["file:lib/a.ts", "file:lib/sub/b.ts", "file:srcx/c.ts"]);
    expect(s.tabs.map((t) => t.key)).toEqual(keys);
    expect(s.selected).toBe("file:lib/sub/b.ts");
    expect(retargetTabs(s, "nothing", "x")).toBe(s);
  });

  it.each([
    [{ path: "a/b.ts", gitRoot: "/w", staged: true }, "diff:git:s:a/b.ts"],
    [{ path: "a/b.ts", gitRoot: "/w", staged: false }, "diff:git:u:a/b.ts"],
    [{ path: "a/b.ts", commit: "abc123" }, "diff:abc123:a/b.ts"],
    [{ path: "a/b.ts" }, "diff::a/b.ts"],
  ])("diff tab id %#", (target, id) => {
    expect(diffTabId(target)).toBe(id);
  });

  it("titles", () => {
    expect(tabTitle(fileTab("src/deep/x.ts"))).toBe("x.ts");
    expect(tabTitle(diffTab({ path: "y.md" }))).toBe("y.md (thay đổi)");
  });
});

describe("conversations", () => {
  const entries = readHistory([
    { orderId: "C", title: "Tiếp tục công việc", meta: { orderNo: "PK-3" }, updatedAt: "2026-12-03T00:00:00Z" },
    { orderId: "X", title: "", meta: null, updatedAt: "2026-12-02T12:00:00Z" },
    { orderId: "B", title: "Hãy đọc bàn giao", meta: { orderNo: "PK-2" }, updatedAt: "2026-12-02T00:00:00Z" },
    { orderId: "A", title: "Sửa lỗi đăng nhập", meta: { orderNo: "PK-1" }, updatedAt: "2026-12-01T00:00:00Z" },
    { title: "no id" },
    null,
  ]);
  const chains = { C: "B", B: "A" };

  it("reads entries defensively", () => {
    expect(entries.map((e) => `${e.orderId}:${e.orderNo}`)).toEqual(["C:PK-3", "X:", "B:PK-2", "A:PK-1"]);
    expect(readHistory({})).toEqual([]);
  });

  it("a three-order chain shows once, as its newest order, titled by its oldest real request", () => {
    expect(groupConversations(entries, chains, null).map((c) => [c.orderId, c.displayTitle, c.hops, c.live])).toEqual([
      ["C", "Sửa lỗi đăng nhập", 3, false],
      ["X", "", 1, false],
    ]);
  });

  it("the live session's order shows even when a later order continues it", () => {
    expect(groupConversations(entries, chains, "B").map((c) => [c.orderId, c.hops, c.live])).toEqual([
      ["C", 3, false],
      ["X", 1, false],
      ["B", 2, true],
    ]);
  });

  it("a chain of only resume texts keeps the entry's own title", () => {
    const only = readHistory([
      { orderId: "B", title: "Tiếp tục đi" },
      { orderId: "A", title: "Hãy xem" },
    ]);
    expect(groupConversations(only, { B: "A" }, null).map((c) => c.displayTitle)).toEqual(["Tiếp tục đi"]);
  });

  it("uses the stored chains as they are", () => {
    localStorage.setItem(PROJECTS_KEY, "[]");
    expect(groupConversations(entries, undefined, null)).toHaveLength(4);
  });
});

describe("workspace helpers", () => {
  it.each([
    [{ isRepo: true, staged: [{}], changes: [{}, {}] }, 3],
    [{ isRepo: false }, 0],
    [{ isRepo: true }, 0],
    [null, null],
    ["x", null],
  ])("change count %#", (status, count) => {
    expect(changeCountOf(status)).toBe(count);
  });

  it("the terminal's text for the chat keeps the last 2500 characters in a code block", () => {
    const output = "x".repeat(100) + "y".repeat(2500);
    expect(terminalInsertText("npm test", output)).toBe(
      "Lệnh `npm test` chạy tại máy bị lỗi sau, hãy kiểm tra và sửa giúp tôi:\n```\n" + "y".repeat(2500) + "\n```",
    );
  });
});
