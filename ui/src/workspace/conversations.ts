import { list, obj, str } from "../lib/read";
import { chainOf } from "../projects/store";

export interface HistoryEntry {
  orderId: string;
  title: string;
  orderNo: string;
  updatedAt: string;
}

export interface Conversation extends HistoryEntry {
  displayTitle: string;
  hops: number;
  live: boolean;
}

// The entries of a `history_list` answer; elements without an order id are left out.
export function readHistory(answer: unknown): HistoryEntry[] {
  return list(answer, (e) => {
    const orderId = str(e.orderId);
    if (!orderId) return null;
    return { orderId, title: str(e.title), orderNo: str(obj(e.meta).orderNo), updatedAt: str(e.updatedAt) };
  });
}

const isResumeTitle = (t: string) => t.startsWith("Hãy ") || t.startsWith("Tiếp tục");

// The project's conversations with each chain of continued orders collapsed into its newest order, titled by
// the first real request of the chain, oldest member first.
export function groupConversations(
  entries: HistoryEntry[],
  chains: Record<string, string> | undefined,
  liveOrderId: string | null,
): Conversation[] {
  const hidden = new Set<string>();
  for (const e of entries) {
    const chain = chainOf(chains, e.orderId);
    for (const id of chain.slice(0, -1)) hidden.add(id);
  }
  const byId = new Map(entries.map((e) => [e.orderId, e]));
  return entries
    .filter((e) => !hidden.has(e.orderId) || e.orderId === liveOrderId)
    .map((e) => {
      const chain = chainOf(chains, e.orderId);
      const first = chain
        .map((id) => byId.get(id)?.title ?? "")
        .find((t) => t.trim() !== "" && !isResumeTitle(t));
      return { ...e, displayTitle: first ?? e.title, hops: chain.length, live: e.orderId === liveOrderId };
    });
}
