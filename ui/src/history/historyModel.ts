import { formatDateTime } from "../lib/format";
import { list, obj, str, strList } from "../lib/read";
import { toolLabel } from "../lib/vocab";

export interface HistoryEntry {
  orderId: string;
  title: string;
  orderNo: string;
  provider: string;
  updatedAt: string;
  // Why the journal could not be read (the native side's text); empty when it was read.
  error: string;
}

export interface JournalRecord {
  ts: string;
  kind: string;
  data: Record<string, unknown>;
}

// The conversations of `history_list`; a record without an order id cannot be opened and is left out.
export function readHistoryList(v: unknown): HistoryEntry[] {
  return list(v, (item) => {
    if (!str(item.orderId)) return null;
    const meta = obj(item.meta);
    return {
      orderId: str(item.orderId),
      title: str(item.title),
      orderNo: str(meta.orderNo),
      provider: str(meta.provider),
      updatedAt: str(item.updatedAt),
      error: str(item.error),
    };
  });
}

export function readJournal(v: unknown): JournalRecord[] {
  return list(v, (item) => ({ ts: str(item.ts), kind: str(item.kind), data: obj(item.data) }));
}

// "PK-1042 · claude-code · 14:05 09/12/2026" (missing parts empty).
export function entrySubtitle(entry: HistoryEntry): string {
  return `${entry.orderNo} · ${entry.provider} · ${formatDateTime(entry.updatedAt)}`;
}

export const commandLine = (data: Record<string, unknown>) => `$ ${str(data.command)} → exit ${str(data.exitCode)}`;

// A file record: the tool's title (as the chat pane's cards give it), then its paths.
export const fileLine = (data: Record<string, unknown>) => `${toolLabel(str(data.tool))} ${strList(data.paths).join(", ")}`;

// The conversation as Markdown: one piece per record, joined by line breaks; kinds not shown give an empty piece.
export function exportMarkdown(records: JournalRecord[]): string {
  return records
    .map((r) => {
      switch (r.kind) {
        case "prompt":
          return `### Bạn\n${str(r.data.text)}\n`;
        case "assistant":
          return `### AI\n${str(r.data.text)}\n`;
        case "command":
          return `> \`${str(r.data.command)}\` → exit ${str(r.data.exitCode)}\n`;
        default:
          return "";
      }
    })
    .join("\n");
}

// "pelko-PK-000001.md": the order's number as the user knows it, else its id; characters a file name cannot hold
// become "_".
export function exportFileName(orderId: string, orderNo?: string): string {
  const name = orderNo?.trim() || orderId;
  // eslint-disable-next-line no-control-regex
  return `pelko-${name.replace(/[/\\\u0000-\u001f\u007f]/g, "_")}.md`;
}

// Hands the text to the user as a file: the window asks where to save it.
export function saveMarkdown(text: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/markdown;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has read the blob by the time the user has answered the save dialog; give it a minute.
  window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
