// The buyer's known projects, kept in the page's local storage under "pelko-projects". Every operation reads the
// list afresh and writes it back at once when it changes it, so two screens never hold stale copies for long.
//
// Roots are compared exactly: they are the canonical folder paths that `project_check` answers, and on Linux
// "/x/App" and "/x/app" are two folders, so two projects with their own orders, chains and handoffs.

export const PROJECTS_KEY = "pelko-projects";

export interface ProjectRecord {
  root: string;
  name: string;
  lastOpened: string;
  orderIds: string[];
  handoff?: string | null;
  handoffOrderId?: string | null;
  chains?: Record<string, string>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// One stored element as a record, repaired where it can be (a missing name, order list or time), or null when it
// is not a record or has no root.
export function readProjectRecord(value: unknown): ProjectRecord | null {
  if (!isObject(value)) return null;
  const root = value.root;
  if (typeof root !== "string" || root === "") return null;
  const orderIds: string[] = [];
  if (Array.isArray(value.orderIds)) {
    for (const id of value.orderIds) if (typeof id === "string" && id !== "" && !orderIds.includes(id)) orderIds.push(id);
  }
  const record: ProjectRecord = {
    root,
    name: typeof value.name === "string" && value.name !== "" ? value.name : folderName(root),
    lastOpened: typeof value.lastOpened === "string" ? value.lastOpened : "",
    orderIds,
  };
  if (typeof value.handoff === "string" || value.handoff === null) record.handoff = value.handoff;
  if (typeof value.handoffOrderId === "string" || value.handoffOrderId === null) record.handoffOrderId = value.handoffOrderId;
  if (isObject(value.chains)) {
    const chains: Record<string, string> = {};
    for (const [k, v] of Object.entries(value.chains)) if (typeof v === "string") chains[k] = v;
    record.chains = chains;
  }
  return record;
}

// The stored list, newest first; at most one record per root (the newest one wins). Missing or unreadable storage
// counts as no projects, and a malformed element is dropped or repaired, never a crash.
export function loadProjects(): ProjectRecord[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(localStorage.getItem(PROJECTS_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const records = parsed.map(readProjectRecord).filter((r): r is ProjectRecord => r !== null);
  records.sort((a, b) => (a.lastOpened < b.lastOpened ? 1 : a.lastOpened > b.lastOpened ? -1 : 0));
  const seen = new Set<string>();
  return records.filter((r) => (seen.has(r.root) ? false : (seen.add(r.root), true)));
}

export function saveProjects(list: ProjectRecord[]): void {
  try {
    localStorage.setItem(PROJECTS_KEY, JSON.stringify(list));
  } catch {
    // A full or refused storage keeps the previous list; the screens go on with what they hold.
  }
}

export function findProject(root: string): ProjectRecord | null {
  return loadProjects().find((r) => r.root === root) ?? null;
}

// Applies a change to the record of root and saves; nothing when there is none.
export function updateProject(root: string, change: (record: ProjectRecord) => ProjectRecord): ProjectRecord | null {
  const list = loadProjects();
  const at = list.findIndex((r) => r.root === root);
  if (at < 0) return null;
  list[at] = change({ ...list[at] });
  saveProjects(list);
  return list[at];
}

export function touchProject(root: string, name: string): ProjectRecord {
  const list = loadProjects();
  const now = new Date().toISOString();
  const at = list.findIndex((r) => r.root === root);
  let record: ProjectRecord;
  if (at >= 0) {
    record = { ...list[at], lastOpened: now, name };
    list[at] = record;
  } else {
    record = { root, name, lastOpened: now, orderIds: [] };
    list.push(record);
  }
  saveProjects(list);
  return record;
}

export function removeProject(root: string): void {
  const list = loadProjects();
  const kept = list.filter((r) => r.root !== root);
  if (kept.length !== list.length) saveProjects(kept);
}

export function addProjectOrder(root: string, orderId: string): void {
  updateProject(root, (r) => (r.orderIds.includes(orderId) ? r : { ...r, orderIds: [...r.orderIds, orderId] }));
}

export function findProjectByOrder(orderId: string): ProjectRecord | null {
  return loadProjects().find((r) => r.orderIds.includes(orderId)) ?? null;
}

export function setProjectHandoff(root: string, markdown: string | null, orderId?: string | null): void {
  updateProject(root, (r) => ({
    ...r,
    handoff: markdown,
    handoffOrderId: markdown ? (orderId ?? r.handoffOrderId ?? null) : null,
  }));
}

export function linkOrderChain(root: string, newOrderId: string, previousOrderId: string): void {
  if (!newOrderId || !previousOrderId || newOrderId === previousOrderId) return;
  updateProject(root, (r) => ({ ...r, chains: { ...(r.chains ?? {}), [newOrderId]: previousOrderId } }));
}

export const CHAIN_LIMIT = 10;

// The orders that led to orderId, oldest first and orderId last: at most the 10 newest, a loop stopping at its
// first repeated id.
export function chainOf(chains: Record<string, string> | undefined, orderId: string): string[] {
  const map = chains ?? {};
  const seen: string[] = [];
  let current: string | undefined = orderId;
  while (current && !seen.includes(current) && seen.length < CHAIN_LIMIT) {
    seen.push(current);
    current = Object.prototype.hasOwnProperty.call(map, current) ? map[current] : undefined;
  }
  return seen.reverse();
}

export function orderChain(root: string, orderId: string): string[] {
  return chainOf(findProject(root)?.chains, orderId);
}

export function projectRoute(root: string): string {
  return "/project?root=" + encodeURIComponent(root);
}

// The last part of a path, trailing separators ignored; the whole text when there is no such part.
export function folderName(path: string): string {
  const parts = path.replace(/[\\/]+$/, "").split(/[\\/]/);
  const last = parts[parts.length - 1];
  return last ? last : path;
}
