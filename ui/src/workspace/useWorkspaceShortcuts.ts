import { useEffect, useRef } from "react";

// The workspace's shortcuts on the whole window: Ctrl+P quick open, Ctrl+Shift+F search, Ctrl+` terminal.
export function useWorkspaceShortcuts(actions: { quickOpen: () => void; search: () => void; terminal: () => void }) {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      if (key === "p" && !e.shiftKey) {
        e.preventDefault();
        latest.current.quickOpen();
      } else if (key === "f" && e.shiftKey) {
        e.preventDefault();
        latest.current.search();
      } else if (e.key === "`" || e.code === "Backquote") {
        e.preventDefault();
        latest.current.terminal();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
