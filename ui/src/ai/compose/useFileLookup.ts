import { useEffect, useState } from "react";
import { useLatest } from "../../hooks/useLatest";
import { invokeCommand } from "../../native/invoke";

// "@" lookups wait for this pause in typing.
const FIND_PAUSE_MS = 150;
const MAX_FILE_RESULTS = 10;

// The project's files matching the "@" token at the caret (null: no such token), with the row chosen.
export function useFileLookup(root: string | undefined, query: string | null) {
  const [paths, setPaths] = useState<string[]>([]);
  const [index, setIndex] = useState(0);
  const calls = useLatest();
  useEffect(() => {
    if (query === null || !root) {
      calls.drop();
      setPaths([]);
      return;
    }
    // One lookup per pause in typing; only the answer to the latest query counts.
    const isLatest = calls.begin();
    const timer = window.setTimeout(() => {
      invokeCommand<unknown>("project_find_files", { root, query }).then(
        (answer) => {
          if (!isLatest()) return;
          const found = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];
          setPaths(found.slice(0, MAX_FILE_RESULTS));
          setIndex(0);
        },
        () => isLatest() && setPaths([]),
      );
    }, FIND_PAUSE_MS);
    return () => window.clearTimeout(timer);
  }, [query, root, calls]);
  return { paths, index, setIndex };
}
