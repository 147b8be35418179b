// The signed-in account as the native side reports it.
export interface UserSummary {
  id: string;
  email: string;
  displayName: string;
  avatarUrl: string | null;
  status: string;
  accountType: string;
  isSeller: boolean;
  emailVerified: boolean;
  totpEnabled: boolean;
  roles: string[];
}

// The answer of `auth_state`.
export interface AuthState {
  user: UserSummary | null;
  deviceId: string | null;
  apiUrl: string;
  version: string;
  // Whether the gateway is connected when asked: a page loaded after it connected (a reload) missed the event.
  gatewayConnected?: boolean;
}

export type Mode = "buyer" | "seller";

export function modeOf(user: UserSummary | null | undefined): Mode {
  return user?.accountType === "Seller" ? "seller" : "buyer";
}

export function homeOf(mode: Mode): string {
  return mode === "seller" ? "/seller" : "/projects";
}
