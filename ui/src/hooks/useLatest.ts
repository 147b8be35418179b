import { useEffect, useRef } from "react";

export type LatestAnswer<T> = { current: true; value: T } | { current: false };

export interface Latest {
  // Marks a new call; the returned check is true while no later call began and the screen is still shown.
  begin: () => () => boolean;
  // Runs a one-off call: its answer (or failure) counts only while it is the latest; a superseded failure is
  // dropped too.
  run: <T>(call: () => Promise<T>) => Promise<LatestAnswer<T>>;
  // Makes every call in flight stale (e.g. when what they were for is gone).
  drop: () => void;
}

export function latestCalls(): Latest {
  let generation = 0;
  const begin = () => {
    const mine = ++generation;
    return () => mine === generation;
  };
  return {
    begin,
    drop: () => {
      generation += 1;
    },
    run: async <T,>(call: () => Promise<T>): Promise<LatestAnswer<T>> => {
      const isLatest = begin();
      try {
        const value = await call();
        return isLatest() ? { current: true, value } : { current: false };
      } catch (e) {
        if (isLatest()) throw e;
        return { current: false };
      }
    },
  };
}

// "Latest answer wins" for one-off calls of a screen: answers to superseded calls, or arriving after the screen
// went, are dropped.
export function useLatest(): Latest {
  const ref = useRef<Latest | null>(null);
  if (!ref.current) ref.current = latestCalls();
  useEffect(() => {
    const latest = ref.current;
    return () => latest?.drop();
  }, []);
  return ref.current;
}
