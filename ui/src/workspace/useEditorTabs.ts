import { useCallback, useEffect, useState } from "react";
import type { DiffTarget } from "../git/types";
import { confirmDialog } from "../native/dialog";
import { closeTab, closeTabsUnder, diffTab, fileTab, NO_TABS, openTab, retargetTabs, type EditorTab, type TabState } from "./tabs";

// The centre's tabs and which of them hold unsaved text. Closing a tab with unsaved text asks first.
export function useEditorTabs() {
  const [tabs, setTabs] = useState<TabState>(NO_TABS);
  const [dirty, setDirty] = useState<ReadonlySet<number>>(new Set());

  const openFile = useCallback((path: string, line?: number) => setTabs((s) => openTab(s, fileTab(path, line))), []);
  const openDiff = useCallback((target: DiffTarget) => setTabs((s) => openTab(s, diffTab(target))), []);

  const setTabDirty = useCallback((key: number, isDirty: boolean) => {
    setDirty((d) => {
      if (d.has(key) === isDirty) return d;
      const next = new Set(d);
      if (isDirty) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);

  // Dirty flags of tabs that are gone are forgotten.
  useEffect(() => {
    setDirty((d) => {
      const keys = new Set(tabs.tabs.map((t) => t.key));
      const kept = [...d].filter((k) => keys.has(k));
      return kept.length === d.size ? d : new Set(kept);
    });
  }, [tabs.tabs]);

  const requestClose = async (tab: EditorTab) => {
    if (dirty.has(tab.key) && !(await confirmDialog(`"${tab.path}" có thay đổi chưa lưu. Đóng tab và bỏ các thay đổi này?`))) {
      return;
    }
    setTabs((s) => closeTab(s, tab.id));
  };

  // A file or folder deleted or renamed in the explorer: the tabs under it close or follow it.
  const deleted = useCallback((path: string) => setTabs((s) => closeTabsUnder(s, path)), []);
  const renamed = useCallback((from: string, to: string) => setTabs((s) => retargetTabs(s, from, to)), []);

  return {
    tabs,
    dirty,
    selected: tabs.tabs.find((t) => t.id === tabs.selected) ?? null,
    openFile,
    openDiff,
    select: (id: string) => setTabs((s) => ({ ...s, selected: id })),
    setTabDirty,
    requestClose,
    deleted,
    renamed,
  };
}
