import type { Tone } from "../lib/vocab";
import { bool, list, num, obj, str, strList, type Rec } from "../lib/read";

// What a diff tab shows: a Git diff (gitRoot with staged), a checkpoint's diff (commit with label), or, with none
// of them, the live AI session's changes.
export interface DiffTarget {
  path: string;
  commit?: string | null;
  label?: string;
  gitRoot?: string;
  staged?: boolean;
}

export interface FileChange {
  status: string;
  path: string;
}

export interface RecentCommit {
  hash: string;
  shortHash: string;
  message: string;
  author: string;
  at: string;
}

export interface GitStatus {
  isRepo: boolean;
  branch: string;
  branches: string[];
  hasRemote: boolean;
  ahead: number;
  behind: number;
  staged: FileChange[];
  changes: FileChange[];
  recentCommits: RecentCommit[];
  error: string;
}

export interface CheckpointEntry {
  id: string;
  label: string;
  at: string;
}

export interface FileDiff {
  before: string | null;
  after: string | null;
  // Why a side was left out (a file over the size limit, or not a regular file); none when both are shown.
  reason: string | null;
}

function readChange(c: Rec): FileChange | null {
  const path = str(c.path);
  return path === "" ? null : { status: str(c.status, "?") || "?", path };
}

export function readChanges(value: unknown): FileChange[] {
  return list(value, readChange);
}

export function readStatus(value: unknown): GitStatus {
  const o = obj(value);
  return {
    isRepo: bool(o.isRepo),
    branch: str(o.branch),
    branches: strList(o.branches),
    hasRemote: bool(o.hasRemote),
    ahead: num(o.ahead),
    behind: num(o.behind),
    staged: readChanges(o.staged),
    changes: readChanges(o.changes),
    recentCommits: list(o.recentCommits, (c) => ({
      hash: str(c.hash),
      shortHash: str(c.shortHash),
      message: str(c.message),
      author: str(c.author),
      at: str(c.at),
    })),
    error: str(o.error),
  };
}

export function readCheckpoints(value: unknown): CheckpointEntry[] {
  return list(value, (c) => {
    const id = str(c.id);
    return id === "" ? null : { id, label: str(c.label), at: str(c.at) };
  });
}

export function readFileDiff(value: unknown): FileDiff {
  const o = obj(value);
  return {
    before: typeof o.before === "string" ? o.before : null,
    after: typeof o.after === "string" ? o.after : null,
    reason: typeof o.reason === "string" && o.reason !== "" ? o.reason : null,
  };
}

// The colour of a status letter: added and untracked in green, deleted in red, the rest in amber.
export function statusTone(status: string): Tone {
  if (status === "A" || status === "U") return "success";
  if (status === "D") return "danger";
  return "warning";
}

export function checkpointLabel(label: string): string {
  if (label === "before-restore") return "Trước khi khôi phục";
  if (label.startsWith("Baseline ")) return `Bắt đầu phiên ${label.slice("Baseline ".length)}`;
  return label;
}

function dateOf(at: string): Date | null {
  if (at.trim() === "") return null;
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? null : d;
}

// A checkpoint's time as hour and minute; nothing for an unreadable time.
export function checkpointTime(at: string): string {
  return dateOf(at)?.toLocaleTimeString("vi-VN", { hour: "2-digit", minute: "2-digit" }) ?? "";
}

export function checkpointDateTime(at: string): string {
  return dateOf(at)?.toLocaleString("vi-VN") ?? at;
}
