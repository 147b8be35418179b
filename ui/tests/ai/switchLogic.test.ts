import { describe, expect, it } from "vitest";
import { readListing, type Listing } from "../../src/market/listing";
import {
  buildContext,
  caretTokens,
  expandArguments,
  insertToken,
  resumeDue,
  selectedSkills,
  skillRequest,
  skillRows,
  type SkillInfo,
} from "../../src/ai/prompt";
import { pickerCandidates, pickerTexts } from "../../src/ai/switchPicker";

const listing = (id: string, seller: string, providerCode: string, price: number, more: Record<string, unknown> = {}): Listing =>
  readListing({
    id,
    slug: id,
    providerCode,
    pricePer1000Cu: price,
    instantAvailable: true,
    availableSlots: 1,
    maxSlots: 2,
    seller: { displayName: seller },
    ...more,
  })!;

describe("switch picker candidates", () => {
  const request = { sellerName: "An", providerCode: "claude-code" };

  it("another seller first, then the same provider, then the lower price; ties keep the server's order", () => {
    const all = pickerCandidates(
      [
        listing("an-cheap", "An", "claude-code", 1),
        listing("codex-cheap", "Bình", "codex-cli", 2),
        listing("claude-dear", "Chi", "claude-code", 9),
        listing("claude-mid-1", "Dũng", "claude-code", 5),
        listing("claude-mid-2", "Em", "claude-code", 5),
        listing("busy", "Giang", "claude-code", 1, { instantAvailable: false }),
        listing("full", "Hà", "claude-code", 1, { availableSlots: 0 }),
      ],
      request,
    ).all.map((l) => l.id);
    expect(all).toEqual(["claude-mid-1", "claude-mid-2", "claude-dear", "codex-cheap", "an-cheap"]);
  });

  it("shows twelve of thirteen while counting them all", () => {
    const many = Array.from({ length: 13 }, (_, i) => listing(`l${i}`, `S${i}`, "claude-code", i));
    const { all, shown } = pickerCandidates(many, request);
    expect(all).toHaveLength(13);
    expect(shown.map((l) => l.id)).toEqual(all.slice(0, 12).map((l) => l.id));
  });
});

describe("switch picker texts", () => {
  it.each([
    ["budget-reached", "Đã dùng hết số dư ví Credit", "Hội thoại & ngữ cảnh"],
    ["idle-timeout", "Phiên tạm đóng do nghỉ 15 phút", "Credit chưa dùng đã hoàn lại"],
    ["resume-history", "Chọn người cho thuê để code tiếp", "Toàn bộ hội thoại"],
    ["manual-switch", "Chọn người cho thuê & làm tiếp ngay", "Toàn bộ hội thoại"],
    ["buyer-ended", "Chọn người cho thuê & làm tiếp ngay", "Toàn bộ hội thoại"],
    ["time-up", "Phiên đã chạm thời lượng tối đa", "Lượt vừa bị ngắt 0đ"],
    ["quota_exhausted", "An vừa hết quota token", "Lượt vừa bị ngắt 0đ"],
    ["seller-cap-reached", "An vừa hết quota token", "Lượt vừa bị ngắt 0đ"],
  ])("%s", (reason, title, start) => {
    const texts = pickerTexts(reason, "An");
    expect(texts.title).toBe(title);
    expect(texts.text.startsWith(start)).toBe(true);
  });
});

describe("tokens at the caret", () => {
  it.each([
    { text: "xem @src/ma", caret: 11, token: { kind: "file", start: 4, end: 11, query: "src/ma" } },
    { text: "@", caret: 1, token: { kind: "file", start: 0, end: 1, query: "" } },
    { text: "mail@host", caret: 9, token: null },
    { text: "/rev", caret: 4, token: { kind: "slash", start: 0, end: 4, query: "rev" } },
    { text: "sửa /review-code", caret: 8, token: { kind: "slash", start: 4, end: 8, query: "rev" } },
    { text: "a/b", caret: 3, token: null },
    { text: "@src/x sau", caret: 10, token: null },
    { text: "[.*] /(a", caret: 8, token: { kind: "slash", start: 5, end: 8, query: "(a" } },
  ])("$text at $caret", ({ text, caret, token }) => {
    expect(caretTokens(text, caret)).toEqual(token);
  });

  it("a chosen row replaces the token, eats the blanks after the caret and puts the caret after it", () => {
    expect(insertToken("xem @sr   tiếp", 7, 7, "")).toEqual({ text: "xem @srtiếp", caret: 7 });
    expect(insertToken("xem @sr   tiếp", 4, 7, "@src/x.ts ")).toEqual({ text: "xem @src/x.ts tiếp", caret: 14 });
    expect(insertToken("/re", 0, 3, "/review-code ")).toEqual({ text: "/review-code ", caret: 13 });
  });
});

const skill = (name: string, description = "", kind = "skill"): SkillInfo => ({
  name,
  kind,
  description,
  path: `.claude/skills/${name}/SKILL.md`,
});

describe("skills in a request", () => {
  const skills = [skill("review-code", "Kiểm tra bug"), skill("plan", "Lập kế hoạch (bước)")];

  it.each([
    { text: "/Review-Code fix it", names: ["review-code"], request: "fix it" },
    { text: "/review-code", names: ["review-code"], request: "(toàn bộ ngữ cảnh / yêu cầu hiện tại)" },
    { text: "/plan a /review-code b /plan", names: ["plan", "review-code"], request: "a b" },
    { text: "/unknown x", names: [], request: "x" },
    { text: "path/plan x", names: [], request: "path/plan x" },
  ])("$text", ({ text, names, request }) => {
    expect(selectedSkills(text, skills).map((s) => s.name)).toEqual(names);
    expect(skillRequest(text)).toBe(request);
  });

  it("the popup filters as plain lower-case text", () => {
    expect(skillRows(skills, "").map((s) => s.name)).toEqual(["review-code", "plan"]);
    expect(skillRows(skills, "BUG").map((s) => s.name)).toEqual(["review-code"]);
    expect(skillRows(skills, "(b").map((s) => s.name)).toEqual(["plan"]);
    expect(skillRows(skills, ".*")).toEqual([]);
  });

  it.each([
    { request: "fix it", body: "Làm $ARGUMENTS.", out: "Làm fix it." },
    { request: "a $& b", body: "[$ARGUMENTS]", out: "[a $& b]" },
    { request: "$1 and $$ and $`", body: "$ARGUMENTS", out: "$1 and $$ and $`" },
    { request: "x", body: "$ARGUMENTS_NOT $ARGUMENTS2 $ARGUMENTS", out: "$ARGUMENTS_NOT $ARGUMENTS2 x" },
    { request: "x", body: "$ARGUMENTS $ARGUMENTS-y", out: "x x-y" },
  ])("$ARGUMENTS with $request in $body", ({ request, body, out }) => {
    expect(expandArguments(body, request)).toBe(out);
  });
});

describe("the context of a turn", () => {
  it("file line, skills in order, then the rules cut to 6000 characters", () => {
    const parts = buildContext({
      openFile: "src/x.ts",
      skills: [
        { name: "review-code", path: "a/SKILL.md", body: "Xem $ARGUMENTS" },
        { name: "plan", path: "b/SKILL.md", body: "Lập" },
      ],
      request: "fix it",
      rules: { path: "CLAUDE.md", body: "r".repeat(7000) },
    });
    expect(parts).toHaveLength(4);
    expect(parts[0]).toBe("File người thuê đang mở trên editor: src/x.ts");
    expect(parts[1]).toBe(
      "# Skill được kích hoạt: /review-code (nguồn: a/SKILL.md)\nLàm theo đúng hướng dẫn trong skill này cho yêu cầu bên dưới:\n\nXem fix it",
    );
    expect(parts[2].startsWith("# Skill được kích hoạt: /plan")).toBe(true);
    expect(parts[3]).toBe(`# Quy tắc dự án (CLAUDE.md)\n${"r".repeat(6000)}`);
  });

  it("nothing to add gives no parts", () => {
    expect(buildContext({ openFile: null, skills: [], request: "x", rules: null })).toEqual([]);
  });
});

describe("the resume gate", () => {
  const request = { id: "r1", displayPrompt: "p", promptText: "p" };
  const ready = { usable: true, historyReady: true, busy: false };
  it.each([
    { name: "ready", state: ready, last: null, due: true },
    { name: "still connecting", state: { ...ready, usable: false }, last: null, due: false },
    { name: "history loading", state: { ...ready, historyReady: false }, last: null, due: false },
    { name: "a turn running", state: { ...ready, busy: true }, last: null, due: false },
    { name: "already handled", state: ready, last: "r1", due: false },
  ])("$name", ({ state, last, due }) => {
    expect(resumeDue(request, state, last)).toBe(due);
  });
  it("no request", () => expect(resumeDue(null, ready, null)).toBe(false));
});
