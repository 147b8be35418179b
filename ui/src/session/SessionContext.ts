import { createContext, useContext } from "react";
import type { Mode, UserSummary } from "./types";

export interface Session {
  user: UserSummary | null;
  loading: boolean;
  // The first answer is late: the start-up screen says so.
  slow: boolean;
  // Why nobody is signed in although this machine had a session (shown on the sign-in screen), or null.
  startupNotice: string | null;
  gatewayConnected: boolean;
  mode: Mode;
  refresh: () => Promise<void>;
  setUser: (user: UserSummary | null) => void;
}

export const SessionContext = createContext<Session | null>(null);

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error("SessionProvider missing");
  return session;
}
