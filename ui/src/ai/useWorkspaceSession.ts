// The rented session serving a workspace (placeholder until the session's lifecycle is built): whether one is live,
// and leaving it before the workspace goes.
export interface WorkspaceSession {
  liveOrderId: string | null;
  liveSellerName: string | null;
  leave: () => Promise<void>;
}

export function useWorkspaceSession(_root: string): WorkspaceSession {
  return { liveOrderId: null, liveSellerName: null, leave: async () => {} };
}
