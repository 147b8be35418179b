import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { invokeCommand, toCommandError } from "../native/invoke";
import { SessionContext, type Session } from "./SessionContext";
import { modeOf, type AuthState, type UserSummary } from "./types";

interface GatewayPayload {
  connected?: boolean;
}

interface ServerEventPayload {
  type?: string;
}

// How long the start-up screen waits for the first `auth_state` answer before it says the server is slow, and
// before it stops waiting and shows the sign-in screen with word of what happened (the answer, should it still
// come, signs the user in).
export const STARTUP_SLOW_MS = 4000;
export const STARTUP_GIVE_UP_MS = 15000;

export const STARTUP_SLOW_TEXT = "Máy chủ Pelko đang phản hồi chậm – vẫn đang khôi phục phiên đăng nhập…";
export const STARTUP_GAVE_UP_TEXT =
  "Máy chủ Pelko chưa trả lời sau 15 giây nên phiên đăng nhập trước chưa được khôi phục. Pelko vẫn tiếp tục chờ; " +
  "bạn cũng có thể thử lại hoặc đăng nhập lại.";
export const STARTUP_NOT_RESTORED_TEXT =
  "Chưa khôi phục được phiên đăng nhập trước: máy chủ Pelko không kết nối được hoặc phiên đã hết hạn. Hãy thử lại " +
  "hoặc đăng nhập lại.";

// Holds who is signed in for the whole page: asks `auth_state` at start (which also says whether the gateway is
// connected now, for a page reloaded after it connected), follows the gateway's connection and
// drops the user on a forced logout. The first answer is waited for only so long; a session that this machine had
// (it still has its device id) but that could not be restored is said on the sign-in screen.
export function SessionProvider({ children }: { children: ReactNode }) {
  const [user, setUserState] = useState<UserSummary | null>(null);
  const [loading, setLoading] = useState(true);
  const [slow, setSlow] = useState(false);
  const [startupNotice, setStartupNotice] = useState<string | null>(null);
  const [gatewayConnected, setGatewayConnected] = useState(false);
  // Bumped by every explicit change of user, so an `auth_state` answer that was asked before it cannot undo it.
  const changes = useRef(0);
  // Bumped by every "gateway" event: an `auth_state` answer asked before the event says an older truth.
  const gatewayEvents = useRef(0);

  const setUser = useCallback((next: UserSummary | null) => {
    changes.current += 1;
    setStartupNotice(null);
    setUserState(next);
  }, []);

  const refresh = useCallback(async () => {
    const asked = changes.current;
    const gatewayAsked = gatewayEvents.current;
    let next: UserSummary | null = null;
    let notice: string | null = null;
    try {
      const state = await invokeCommand<AuthState>("auth_state");
      next = state.user ?? null;
      if (!next && state.deviceId) notice = STARTUP_NOT_RESTORED_TEXT;
      if (typeof state.gatewayConnected === "boolean" && gatewayAsked === gatewayEvents.current)
        setGatewayConnected(state.gatewayConnected);
    } catch (e) {
      next = null;
      notice = `Chưa khôi phục được phiên đăng nhập: ${toCommandError(e).message}`;
    }
    if (asked === changes.current) {
      setUserState(next);
      setStartupNotice(notice);
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    void refresh();
    const slowTimer = setTimeout(() => setSlow(true), STARTUP_SLOW_MS);
    const giveUpTimer = setTimeout(() => {
      setLoading((still) => {
        if (still) setStartupNotice(STARTUP_GAVE_UP_TEXT);
        return false;
      });
    }, STARTUP_GIVE_UP_MS);
    return () => {
      clearTimeout(slowTimer);
      clearTimeout(giveUpTimer);
    };
  }, [refresh]);

  useNativeEvent<GatewayPayload>("gateway", (p) => {
    gatewayEvents.current += 1;
    setGatewayConnected(Boolean(p?.connected));
  });
  useNativeEvent<ServerEventPayload>("server-event", (p) => {
    if (p?.type === "force_logout") setUser(null);
  });

  const value = useMemo<Session>(
    () => ({ user, loading, slow, startupNotice, gatewayConnected, mode: modeOf(user), refresh, setUser }),
    [user, loading, slow, startupNotice, gatewayConnected, refresh, setUser],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}
