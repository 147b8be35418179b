import { useCallback, useEffect, useRef, useState } from "react";
import { apiClient } from "../native/api";
import { errorText } from "../native/invoke";

export interface Polling<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  reload: () => Promise<void>;
  setData: (data: T | null) => void;
}

// GETs an API path now and whenever the path or interval changes; with an interval, also every interval while the
// window is visible and once each time it becomes visible again. A failure keeps the last data and exposes the
// error text.
export function usePolling<T = unknown>(path: string | null | undefined, intervalMs?: number | null): Polling<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState<boolean>(Boolean(path));
  // Answers to an older path (or after the screen went) are dropped.
  const generation = useRef(0);

  const load = useCallback(async () => {
    if (!path) return;
    const mine = generation.current;
    try {
      const answer = await apiClient.get<T>(path);
      if (mine !== generation.current) return;
      setData(answer);
      setError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(errorText(e));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [path]);

  useEffect(() => {
    generation.current += 1;
    if (!path) {
      setLoading(false);
      return;
    }
    setLoading(true);
    void load();
    if (!intervalMs) {
      return () => {
        generation.current += 1;
      };
    }
    const onVisibility = () => {
      if (!document.hidden) void load();
    };
    document.addEventListener("visibilitychange", onVisibility);
    const timer = window.setInterval(() => {
      if (!document.hidden) void load();
    }, intervalMs);
    return () => {
      generation.current += 1;
      document.removeEventListener("visibilitychange", onVisibility);
      window.clearInterval(timer);
    };
  }, [path, intervalMs, load]);

  return { data, error, loading, reload: load, setData };
}
