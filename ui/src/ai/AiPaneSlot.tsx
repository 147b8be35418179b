import type { ChatInsert } from "./types";
import type { WorkspaceSession } from "./useWorkspaceSession";

// What the workspace gives the right-hand AI pane: the project, what the other panes want from the chat, and the
// ways back into the workspace.
export interface AiPaneSlotProps {
  root: string;
  session: WorkspaceSession;
  activeFile: string | null;
  insert: ChatInsert | null;
  onInsertHandled: (id: string) => void;
  onOpenMarket: () => void;
  onOpenFile: (path: string, line?: number) => void;
  onOpenDiff: (path: string) => void;
  onFilesChanged: () => void;
  // A past conversation the user picked in the project's conversation list (key: the moment it was picked).
  conversation?: { orderId: string; key: number } | null;
}

// The right-hand pane of the workspace (placeholder until the rented session's pane is built).
export function AiPaneSlot(_props: AiPaneSlotProps) {
  return <div className="p-3 text-sm text-muted">Chưa có AI</div>;
}
