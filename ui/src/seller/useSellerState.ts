import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../hooks/useLatest";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { obj, str } from "../lib/read";
import { errorText, invokeCommand } from "../native/invoke";
import { readSellerState, type SellerState } from "./sellerModel";

export const STATE_INTERVAL_MS = 5000;

// The machine's seller state: `seller_sync` then `seller_state` at start, `seller_state` every 5 s and after every
// "seller-session" event. Only the latest read counts: a read started before a switch changed cannot answer after
// it and flip the switch back. A failing read leaves the last state shown.
export function useSellerState() {
  const [state, setState] = useState<SellerState | null>(null);
  const [sessionStates, setSessionStates] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  // Why the last read failed (cleared by the next one that answers): until a first state is read, the dashboard
  // says this rather than a state it does not know.
  const [readError, setReadError] = useState<string | null>(null);
  const latest = useLatest();
  // Switch changes still running: no read is applied meanwhile.
  const pending = useRef(0);

  const refresh = useCallback(async () => {
    try {
      const answer = await latest.run(() => invokeCommand("seller_state"));
      if (answer.current && pending.current === 0) setState(readSellerState(answer.value));
      if (answer.current) setReadError(null);
    } catch (e) {
      // The last state stays.
      setReadError(errorText(e));
    }
  }, [latest]);

  useEffect(() => {
    let gone = false;
    void (async () => {
      try {
        await invokeCommand("seller_sync");
      } catch {
        // Ignored: the state below says what this machine has.
      }
      if (!gone) await refresh();
    })();
    const timer = window.setInterval(() => {
      if (!document.hidden) void refresh();
    }, STATE_INTERVAL_MS);
    return () => {
      gone = true;
      window.clearInterval(timer);
    };
  }, [refresh]);

  // {kind, payload: {sessionId, state | message | reason, …}}: a session's state until it ends; a failure's text.
  useNativeEvent<unknown>("seller-session", (event) => {
    const e = obj(event);
    const kind = str(e.kind);
    const p = obj(e.payload);
    const id = str(p.sessionId);
    if (kind === "status" && id) {
      setSessionStates((s) => ({ ...s, [id]: str(p.state) }));
    } else if (kind === "ended" && id) {
      setSessionStates((s) => {
        if (!(id in s)) return s;
        const { [id]: _gone, ...rest } = s;
        return rest;
      });
    } else if (kind === "error") {
      setError(str(p.message) || "Lỗi phiên cho thuê");
    }
    void refresh();
  });

  // A switch: the change is shown at once, every read in flight is dropped, the command runs, then the state is
  // read again (so a failed change shows what the machine really does).
  const change = useCallback(
    async (patch: Partial<SellerState>, command: string, args: Record<string, unknown>) => {
      latest.drop();
      pending.current += 1;
      setState((s) => (s ? { ...s, ...patch } : s));
      try {
        await invokeCommand(command, args);
      } catch (e) {
        setError(errorText(e));
      } finally {
        pending.current -= 1;
        await refresh();
      }
    },
    [latest, refresh],
  );

  return {
    state,
    readError,
    sessionStates,
    error,
    setError,
    refresh,
    setKeepAwake: (keepAwake: boolean) => change({ keepAwake }, "seller_set_keep_awake", { keepAwake }),
    setReceiving: (on: boolean) => change({ paused: !on }, "seller_set_paused", { paused: !on }),
  };
}
