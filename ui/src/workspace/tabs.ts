import type { DiffTarget } from "../git/types";

// The centre tabs of a workspace. `key` stays with a tab for its whole life (also when a rename moves its path),
// so its editor, and the text typed in it, live as long as the tab.
export interface EditorTab {
  id: string;
  key: number;
  kind: "file" | "diff";
  path: string;
  focusLine?: number;
  jumpKey?: number;
  commit?: string | null;
  label?: string;
  gitRoot?: string;
  staged?: boolean;
}

export interface TabState {
  tabs: EditorTab[];
  selected: string | null;
}

export const NO_TABS: TabState = { tabs: [], selected: null };

let nextKey = 1;

export const fileTabId = (path: string) => "file:" + path;

export function diffTabId(target: DiffTarget): string {
  const kind = target.gitRoot ? "git:" + (target.staged ? "s" : "u") + ":" : (target.commit ?? "") + ":";
  return "diff:" + kind + target.path;
}

export function fileTab(path: string, line?: number, now = Date.now()): EditorTab {
  const tab: EditorTab = { id: fileTabId(path), key: nextKey++, kind: "file", path };
  if (line !== undefined) {
    tab.focusLine = line;
    tab.jumpKey = now;
  }
  return tab;
}

export function diffTab(target: DiffTarget): EditorTab {
  return {
    id: diffTabId(target),
    key: nextKey++,
    kind: "diff",
    path: target.path,
    commit: target.commit ?? null,
    label: target.label,
    gitRoot: target.gitRoot,
    staged: target.staged,
  };
}

// Opens a tab and selects it. An open tab with the same id stays (a file tab given a line takes the new line).
export function openTab(state: TabState, tab: EditorTab): TabState {
  const at = state.tabs.findIndex((t) => t.id === tab.id);
  if (at < 0) return { tabs: [...state.tabs, tab], selected: tab.id };
  const old = state.tabs[at];
  if (old.kind === "file" && tab.focusLine !== undefined) {
    const tabs = state.tabs.slice();
    tabs[at] = { ...old, focusLine: tab.focusLine, jumpKey: tab.jumpKey };
    return { tabs, selected: tab.id };
  }
  return { tabs: state.tabs, selected: tab.id };
}

// Removes the given tabs; when the selected one goes, the tab before it (the first when it was first) is selected.
function removeTabs(state: TabState, gone: (t: EditorTab) => boolean): TabState {
  const tabs = state.tabs.filter((t) => !gone(t));
  if (tabs.length === state.tabs.length) return state;
  if (state.selected === null || tabs.some((t) => t.id === state.selected)) return { tabs, selected: state.selected };
  const was = state.tabs.findIndex((t) => t.id === state.selected);
  const kept = state.tabs.slice(0, was).filter((t) => !gone(t)).length;
  const next = tabs[Math.max(0, kept - 1)] ?? null;
  return { tabs, selected: next ? next.id : null };
}

export function closeTab(state: TabState, id: string): TabState {
  return removeTabs(state, (t) => t.id === id);
}

export const isUnder = (path: string, base: string) => path === base || path.startsWith(base + "/");

// The tabs of a deleted path and of everything below it are closed.
export function closeTabsUnder(state: TabState, path: string): TabState {
  return removeTabs(state, (t) => isUnder(t.path, path));
}

// After a rename, file tabs of the old path and below follow it to the new one (a later save writes there).
export function retargetTabs(state: TabState, from: string, to: string): TabState {
  let selected = state.selected;
  let changed = false;
  const tabs = state.tabs.map((t) => {
    if (t.kind !== "file" || !isUnder(t.path, from)) return t;
    changed = true;
    const path = to + t.path.slice(from.length);
    const moved = { ...t, path, id: fileTabId(path) };
    if (selected === t.id) selected = moved.id;
    return moved;
  });
  return changed ? { tabs, selected } : state;
}

// The text a tab shows: its path's last segment, and "(thay đổi)" after a diff.
export function tabTitle(tab: EditorTab): string {
  const name = tab.path.slice(tab.path.lastIndexOf("/") + 1) || tab.path;
  return tab.kind === "diff" ? `${name} (thay đổi)` : name;
}
