import { useEffect, useState } from "react";

function secondsUntil(iso: string | null | undefined): number {
  if (!iso) return 0;
  const at = Date.parse(iso);
  return Number.isNaN(at) ? 0 : (at - Date.now()) / 1000;
}

// Seconds until the given time (fractional, negative once passed), recomputed every second; 0 without a time.
export function useCountdown(iso: string | null | undefined): number {
  const [seconds, setSeconds] = useState(() => secondsUntil(iso));
  useEffect(() => {
    setSeconds(secondsUntil(iso));
    if (!iso) return;
    const timer = window.setInterval(() => setSeconds(secondsUntil(iso)), 1000);
    return () => window.clearInterval(timer);
  }, [iso]);
  return seconds;
}
