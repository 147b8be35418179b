import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { invokeCommand } from "../native/invoke";
import { SessionContext, type Session } from "./SessionContext";
import { modeOf, type AuthState, type UserSummary } from "./types";

interface GatewayPayload {
  connected?: boolean;
}

interface ServerEventPayload {
  type?: string;
}

// Holds who is signed in for the whole page: asks `auth_state` at start, follows the gateway's connection and
// drops the user on a forced logout.
export function SessionProvider({ children }: { children: ReactNode }) {
  const [user, setUserState] = useState<UserSummary | null>(null);
  const [loading, setLoading] = useState(true);
  const [gatewayConnected, setGatewayConnected] = useState(false);
  // Bumped by every explicit change of user, so an `auth_state` answer that was asked before it cannot undo it.
  const changes = useRef(0);

  const setUser = useCallback((next: UserSummary | null) => {
    changes.current += 1;
    setUserState(next);
  }, []);

  const refresh = useCallback(async () => {
    const asked = changes.current;
    let next: UserSummary | null = null;
    try {
      next = (await invokeCommand<AuthState>("auth_state")).user ?? null;
    } catch {
      next = null;
    }
    if (asked === changes.current) setUserState(next);
    setLoading(false);
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useNativeEvent<GatewayPayload>("gateway", (p) => setGatewayConnected(Boolean(p?.connected)));
  useNativeEvent<ServerEventPayload>("server-event", (p) => {
    if (p?.type === "force_logout") setUser(null);
  });

  const value = useMemo<Session>(
    () => ({ user, loading, gatewayConnected, mode: modeOf(user), refresh, setUser }),
    [user, loading, gatewayConnected, refresh, setUser],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}
