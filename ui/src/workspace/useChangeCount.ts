import { useEffect, useState } from "react";
import { invokeCommand } from "../native/invoke";

// The number of changed files in a `git_status` answer; null when it cannot be read.
export function changeCountOf(status: unknown): number | null {
  if (typeof status !== "object" || status === null) return null;
  const s = status as { isRepo?: unknown; staged?: unknown; changes?: unknown };
  if (s.isRepo !== true) return 0;
  return (Array.isArray(s.staged) ? s.staged.length : 0) + (Array.isArray(s.changes) ? s.changes.length : 0);
}

// The change count of the activity bar: now, every 10 s and whenever the files change (`version`); a failure keeps
// the last count. The Git panel sets it too when it reads the status.
export function useChangeCount(root: string, version: number) {
  const [changeCount, setChangeCount] = useState(0);
  useEffect(() => {
    let gone = false;
    const load = () =>
      invokeCommand("git_status", { root }).then(
        (s) => {
          const n = changeCountOf(s);
          if (!gone && n !== null) setChangeCount(n);
        },
        () => {},
      );
    void load();
    const timer = window.setInterval(load, 10_000);
    return () => {
      gone = true;
      window.clearInterval(timer);
    };
  }, [root, version]);
  return [changeCount, setChangeCount] as const;
}
