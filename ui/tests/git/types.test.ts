import { describe, expect, it } from "vitest";
import { checkpointLabel, checkpointTime, readCheckpoints, readFileDiff, statusTone } from "../../src/git/types";

describe("checkpoint texts", () => {
  it.each([
    ["before-restore", "Trước khi khôi phục"],
    ["Baseline 1042", "Bắt đầu phiên 1042"],
    ["Trước lượt 3", "Trước lượt 3"],
    ["Kết thúc phiên", "Kết thúc phiên"],
    ["Baseline", "Baseline"],
  ])("%s → %s", (label, shown) => expect(checkpointLabel(label)).toBe(shown));

  it.each(["", "không phải ngày", "2026-13-45T99:00:00Z"])("an unreadable time %o shows nothing", (at) => {
    expect(checkpointTime(at)).toBe("");
  });

  it("a readable time shows hour and minute", () => {
    expect(checkpointTime("2026-12-14T02:05:00Z")).toMatch(/^\d{2}:05$/);
  });
});

describe("readers", () => {
  it("keep only checkpoints with an id, and texts or null for a diff's sides", () => {
    expect(readCheckpoints([{ id: "a", label: "x", at: "t" }, { label: "no id" }, null, "c"])).toEqual([{ id: "a", label: "x", at: "t" }]);
    expect(readCheckpoints({})).toEqual([]);
    expect(readFileDiff({ before: null, after: "x" })).toEqual({ before: null, after: "x", reason: null });
    expect(readFileDiff("junk")).toEqual({ before: null, after: null, reason: null });
    expect(readFileDiff({ before: null, after: null, reason: "Đây không phải là file thông thường." })).toEqual({
      before: null,
      after: null,
      reason: "Đây không phải là file thông thường.",
    });
  });

  it.each([
    ["A", "success"],
    ["U", "success"],
    ["D", "danger"],
    ["M", "warning"],
    ["R", "warning"],
  ])("status %s is %s", (letter, tone) => expect(statusTone(letter)).toBe(tone));
});
