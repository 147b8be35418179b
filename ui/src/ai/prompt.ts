import type { ResumeRequest } from "./types";

// The project's skills as `project_list_skills` answers them.
export interface SkillInfo {
  name: string;
  kind: string;
  description: string;
  path: string;
}

export interface SkillList {
  skills: SkillInfo[];
  claudeMdPath: string | null;
}

export const NO_SKILLS: SkillList = { skills: [], claudeMdPath: null };

export const CONTEXT_SEPARATOR = "\n\n---\n\n";
export const WHOLE_REQUEST = "(toàn bộ ngữ cảnh / yêu cầu hiện tại)";
export const RULES_LIMIT = 6000;
export const SAMPLE_SKILL_PATH = ".claude/skills/review-code/SKILL.md";
export const SAMPLE_SKILL_NAME = "review-code";
export const SAMPLE_SKILL_TEXT = [
  "---",
  "name: review-code",
  "description: Kiểm tra bug, edge-case và chất lượng code cho file hoặc thay đổi gần nhất",
  "---",
  "Hãy đọc kỹ các file liên quan hoặc git diff trong $ARGUMENTS.",
  "Liệt kê ngắn gọn:",
  "1. Lỗi logic / edge-case có thể crash hoặc sai dữ liệu",
  "2. Điểm có thể tối ưu hoặc đơn giản hóa",
  "3. Đề xuất sửa trực tiếp nếu người dùng đồng ý.",
].join("\n");

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

export function readSkillList(reply: unknown): SkillList {
  const r = isRecord(reply) ? reply : {};
  const skills = Array.isArray(r.skills)
    ? r.skills.flatMap((s): SkillInfo[] =>
        isRecord(s) && typeof s.name === "string" && typeof s.path === "string"
          ? [
              {
                name: s.name,
                kind: s.kind === "command" ? "command" : "skill",
                description: typeof s.description === "string" ? s.description : "",
                path: s.path,
              },
            ]
          : [],
      )
    : [];
  return { skills, claudeMdPath: typeof r.claudeMdPath === "string" && r.claudeMdPath ? r.claudeMdPath : null };
}

// A token being written at the caret: "@path" (file) or "/name" (skill), from `start` (its sign) to `end` (the caret).
export interface CaretToken {
  kind: "file" | "slash";
  start: number;
  end: number;
  query: string;
}

const FILE_TOKEN = /(?:^|\s)@([^\s@]*)$/;
const SKILL_TOKEN = /(?:^|\s)\/([^\s/]*)$/;

export function caretTokens(text: string, caret: number): CaretToken | null {
  const before = text.slice(0, caret);
  const file = FILE_TOKEN.exec(before);
  if (file) return { kind: "file", start: before.lastIndexOf("@"), end: caret, query: file[1] };
  const skill = SKILL_TOKEN.exec(before);
  if (skill) return { kind: "slash", start: before.lastIndexOf("/"), end: caret, query: skill[1] };
  return null;
}

// Replaces the token from `start` to the caret with `insert`, dropping the whitespace that followed the caret; the
// caret lands just after the inserted text.
export function insertToken(text: string, start: number, caret: number, insert: string): { text: string; caret: number } {
  return { text: text.slice(0, start) + insert + text.slice(caret).replace(/^\s+/, ""), caret: start + insert.length };
}

// The slash popup's rows: skills whose name or description holds the query, compared in lower case as plain text.
export function skillRows(skills: SkillInfo[], query: string): SkillInfo[] {
  const q = query.toLowerCase();
  if (!q) return skills;
  return skills.filter((s) => s.name.toLowerCase().includes(q) || s.description.toLowerCase().includes(q));
}

const CALLED = /(?:^|\s)\/([a-z0-9_:-]+)/gi;

// The skills a request calls, each once, in order of first appearance; unknown names call nothing.
export function selectedSkills(text: string, skills: SkillInfo[]): SkillInfo[] {
  if (!text || !skills.length) return [];
  const picked: SkillInfo[] = [];
  for (const match of text.matchAll(CALLED)) {
    const name = match[1].toLowerCase();
    const skill = skills.find((s) => s.name.toLowerCase() === name);
    if (skill && !picked.includes(skill)) picked.push(skill);
  }
  return picked;
}

// The request a skill works on: the text without its skill tokens.
export function skillRequest(text: string): string {
  return text.replace(CALLED, "").trim() || WHOLE_REQUEST;
}

// Every "$ARGUMENTS" not followed by a word character becomes the request, taken literally ("$&", "$1" and "$$" in
// the request stay as typed).
export function expandArguments(body: string, request: string): string {
  return body.replace(/\$ARGUMENTS(?!\w)/g, () => request);
}

export interface LoadedSkill {
  name: string;
  path: string;
  body: string;
}

export interface ContextInput {
  openFile: string | null;
  skills: LoadedSkill[];
  request: string;
  rules: { path: string; body: string } | null;
}

// The context parts of a turn, in order: the open file, the skills called, the rules file.
export function buildContext({ openFile, skills, request, rules }: ContextInput): string[] {
  const parts: string[] = [];
  if (openFile) parts.push(`File người thuê đang mở trên editor: ${openFile}`);
  for (const skill of skills)
    parts.push(
      `# Skill được kích hoạt: /${skill.name} (nguồn: ${skill.path})\nLàm theo đúng hướng dẫn trong skill này cho yêu cầu bên dưới:\n\n${expandArguments(skill.body, request)}`,
    );
  if (rules) parts.push(`# Quy tắc dự án (${rules.path})\n${rules.body.slice(0, RULES_LIMIT)}`);
  return parts;
}

export function skillsNotice(skills: LoadedSkill[]): string {
  return `⚡ Đã nạp ${skills.map((s) => `/${s.name}`).join(", ")} (${skills.map((s) => s.path).join(", ")})`;
}

// Whether a resume turn goes out now: the session is usable, its history loaded, nothing running, and this request
// was not handled before.
export function resumeDue(
  resume: ResumeRequest | null | undefined,
  state: { usable: boolean; historyReady: boolean; busy: boolean },
  lastHandled: string | null,
): resume is ResumeRequest {
  return !!resume && state.usable && state.historyReady && !state.busy && resume.id !== lastHandled;
}

// Whether the agent's touched files can change the skill list: a path under ".claude/" or ".agents/", or a rules
// file (CLAUDE.md, AGENTS.md, in any letter case). Only then is the list read again.
export function touchesSkills(paths: readonly string[]): boolean {
  return paths.some((p) => {
    const upper = p.replace(/\\/g, "/").toUpperCase();
    return upper.includes(".CLAUDE/") || upper.includes(".AGENTS/") || upper.includes("CLAUDE.MD") || upper.includes("AGENTS.MD");
  });
}
