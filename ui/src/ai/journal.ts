import { invokeCommand } from "../native/invoke";
import { randomId } from "../lib/ids";
import { usedOfRecords, type UsedBefore } from "./meter";
import type { ChatItem, JournalRecord, PromptImage } from "./types";

const CONTEXT_STARTS = ["Bối cảnh từ ", "Bối cảnh bổ sung"];
const CONTEXT_MARKERS = ["\n---\nYêu cầu tiếp theo:\n", "\n---\nYêu cầu hiện tại:\n", "\n---\n"];

export const CHAIN_NOTICE = "↳ Tiếp nối sang máy/phiên mới · giữ nguyên toàn bộ ngữ cảnh công việc";

// The buyer's own request of a journalled turn, without the context the native side put in front of it.
export function stripContextPrefix(text: string): string {
  const trimmed = text.trim();
  if (!CONTEXT_STARTS.some((start) => trimmed.startsWith(start))) return trimmed;
  for (const marker of CONTEXT_MARKERS) {
    const at = trimmed.indexOf(marker);
    if (at < 0) continue;
    const rest = trimmed.slice(at + marker.length).trim();
    if (rest) return rest;
  }
  return trimmed;
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function imagesOf(value: unknown): PromptImage[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (image): image is PromptImage =>
      !!image && typeof image.mediaType === "string" && typeof image.data === "string",
  );
}

// The transcript items of an order's journal records.
export function journalToChatItems(records: JournalRecord[], makeId: () => string = randomId): ChatItem[] {
  const items: ChatItem[] = [];
  for (const record of records) {
    const data = record?.data ?? {};
    switch (record?.kind) {
      case "prompt": {
        const text = textOf(data.text);
        const images = imagesOf(data.images);
        if (text || images.length)
          items.push({ kind: "user", id: makeId(), text: stripContextPrefix(text), ...(images.length ? { images } : {}) });
        break;
      }
      case "assistant":
      case "assistant_partial": {
        const text = textOf(data.text);
        if (text) items.push({ kind: "assistant", id: makeId(), text, streaming: false });
        break;
      }
      case "file": {
        const tool = textOf(data.tool) || "edit_file";
        const paths = Array.isArray(data.paths) ? data.paths : [];
        const checkpoint = textOf(data.checkpoint);
        for (const path of paths)
          items.push({
            kind: "tool",
            id: makeId(),
            tool,
            args: { path },
            status: "done",
            output: [],
            ...(checkpoint ? { checkpoint } : {}),
          });
        break;
      }
      case "command": {
        const exitCode = data.exitCode === undefined || data.exitCode === null ? null : String(data.exitCode);
        items.push({
          kind: "tool",
          id: makeId(),
          tool: "run_command",
          args: { command: data.command },
          status: exitCode === "0" ? "done" : "failed",
          output: [],
          // A command that never ran (its folder refused, bash not started) has an empty exit code, and its answer
          // is the failure alone: kept as it is, so the card says it in the user's words.
          summary: exitCode === "" ? textOf(data.tail) : `exit ${exitCode ?? "?"}\n${textOf(data.tail)}`,
        });
        break;
      }
      default:
        break;
    }
  }
  return items;
}

// The transcript of an order together with the orders it continues (chain: oldest first, the order last). A
// member whose journal cannot be read contributes nothing.
export async function loadChainTranscript(root: string, chain: string[]): Promise<ChatItem[]> {
  const journals = await Promise.all(chain.map((orderId) => journalOf(orderId, root)));
  return joinChain(journals.map((records) => journalToChatItems(records)));
}

// The records of an order's journal: those of sessions on `root`, or all of them without one; none when unreadable.
function journalOf(orderId: string, root?: string): Promise<JournalRecord[]> {
  return invokeCommand<JournalRecord[] | null>("history_get", root === undefined ? { orderId } : { orderId, root }).then(
    (records) => (Array.isArray(records) ? records : []),
    () => [] as JournalRecord[],
  );
}

// The same, with what the last order of the chain (the order itself) used in the turns journalled. The transcript is
// this project's; what was used is the order's, in every project it worked in (a rental moved here from another
// project goes on from what it used there).
export async function loadChainHistory(root: string, chain: string[]): Promise<{ items: ChatItem[]; used: UsedBefore }> {
  const last = chain.at(-1);
  const [items, whole] = await Promise.all([
    loadChainTranscript(root, chain),
    last === undefined ? Promise.resolve([]) : journalOf(last),
  ]);
  return { items, used: usedOfRecords(whole) };
}

function joinChain(lists: ChatItem[][]): ChatItem[] {
  const items: ChatItem[] = [];
  lists.forEach((list, index) => {
    if (!list.length) return;
    items.push(...list);
    if (index < lists.length - 1) items.push({ kind: "notice", id: randomId(), text: CHAIN_NOTICE, tone: "neutral" });
  });
  return items;
}
