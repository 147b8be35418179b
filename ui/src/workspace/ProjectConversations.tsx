import { useEffect, useState } from "react";
import { useLatest } from "../hooks/useLatest";
import { Skeleton } from "../kit";
import { formatDateTime } from "../lib/format";
import { invokeCommand } from "../native/invoke";
import { findProject } from "../projects/store";
import { groupConversations, readHistory, type Conversation } from "./conversations";

export interface ProjectConversationsProps {
  root: string;
  liveOrderId: string | null;
  // Changes when the live session or the project's chains change; the list is read again.
  reloadKey: string;
  onOpen: (conversation: Conversation) => void;
}

// The project's past conversations, each chain of continued orders shown once.
export function ProjectConversations({ root, liveOrderId, reloadKey, onOpen }: ProjectConversationsProps) {
  const [items, setItems] = useState<Conversation[] | null>(null);
  const latest = useLatest();

  useEffect(() => {
    const show = (answer: unknown) => setItems(groupConversations(readHistory(answer), findProject(root)?.chains, liveOrderId));
    latest.run(() => invokeCommand("history_list", { root }).catch(() => [])).then((a) => a.current && show(a.value));
  }, [root, liveOrderId, reloadKey, latest]);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <h2 className="shrink-0 border-b border-border px-3 py-2.5 text-xs font-semibold tracking-wide text-muted uppercase">
        Hội thoại của dự án
      </h2>
      <div className="min-h-0 flex-1 overflow-auto">
        {items === null ? (
          <div className="flex flex-col gap-2 p-3">
            <Skeleton className="h-9 w-full" />
            <Skeleton className="h-9 w-full" />
          </div>
        ) : items.length === 0 ? (
          <p className="p-3 text-xs text-muted">Chưa có hội thoại nào.</p>
        ) : (
          <ul>
            {items.map((c) => (
              <li key={c.orderId}>
                <button
                  type="button"
                  onClick={() => onOpen(c)}
                  className="w-full border-b border-border px-3 py-2 text-left hover:bg-bg-subtle"
                >
                  <span className="line-clamp-2 block text-sm text-fg">{c.displayTitle || "(chưa có yêu cầu)"}</span>
                  <span className="mt-0.5 block text-xs text-faint">
                    {c.orderNo} · {formatDateTime(c.updatedAt)}
                    {c.hops > 1 && ` · ${c.hops} phiên`}
                    {c.live && <span className="font-medium text-success"> · đang mở</span>}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
