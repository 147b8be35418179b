import { Download } from "lucide-react";
import { useEffect, useState } from "react";
import { visibleCommand } from "../ai/vocab";
import { Button, Callout, Card, EmptyState, Markdown, PageHeader, Skeleton, Spinner, cx } from "../kit";
import { useLatest } from "../hooks/useLatest";
import { str } from "../lib/read";
import { errorText, invokeCommand } from "../native/invoke";
import {
  commandLine,
  entrySubtitle,
  exportFileName,
  exportMarkdown,
  fileLine,
  readHistoryList,
  readJournal,
  saveMarkdown,
  type HistoryEntry,
  type JournalRecord,
} from "./historyModel";

function Record({ record }: { record: JournalRecord }) {
  switch (record.kind) {
    case "prompt":
      return (
        <div className="flex justify-end">
          <div className="max-w-[80%] whitespace-pre-wrap rounded-lg bg-accent-soft px-3.5 py-2.5 text-sm text-fg">
            {str(record.data.text)}
          </div>
        </div>
      );
    case "assistant":
      return <Markdown text={str(record.data.text)} />;
    case "command":
      return <p className="font-mono text-xs text-muted">{visibleCommand(commandLine(record.data))}</p>;
    case "file":
      return <p className="font-mono text-xs text-faint">{fileLine(record.data)}</p>;
    default:
      return null;
  }
}

export function HistoryPage() {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [records, setRecords] = useState<JournalRecord[] | null>(null);
  // A journal (or the journal folder) that cannot be read says so instead of passing for an empty history.
  const [listError, setListError] = useState<string | null>(null);
  const [recordsError, setRecordsError] = useState<string | null>(null);
  // Only the journal of the entry chosen last is shown, whatever order the answers come in.
  const latest = useLatest();

  useEffect(() => {
    let gone = false;
    invokeCommand("history_list", {}).then(
      (answer) => {
        if (!gone) setEntries(readHistoryList(answer));
      },
      (error) => {
        if (!gone) setListError(errorText(error));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  function choose(orderId: string) {
    setChosen(orderId);
    // Another conversation's records never stand under this one, not even while it loads or when it fails.
    setRecords(null);
    setRecordsError(null);
    latest.run(() => invokeCommand("history_get", { orderId })).then(
      (answer) => {
        if (answer.current) setRecords(readJournal(answer.value));
      },
      // Thrown only by the latest call (a superseded failure is dropped).
      (error) => setRecordsError(errorText(error)),
    );
  }

  return (
    <div className="flex flex-col gap-6">
      <PageHeader title="Lịch sử làm việc" description="Lưu trên máy này – không tải lên máy chủ." />
      {listError !== null ? (
        <Callout tone="danger">{listError}</Callout>
      ) : entries === null ? (
        <Skeleton className="h-64" />
      ) : entries.length === 0 ? (
        <Card>
          <EmptyState title="Chưa có phiên nào" />
        </Card>
      ) : (
        <div className="grid grid-cols-[300px_minmax(0,1fr)] gap-6">
          <Card className="flex max-h-[70vh] flex-col overflow-y-auto p-1.5">
            {entries.map((entry) => (
              <button
                key={entry.orderId}
                type="button"
                aria-current={entry.orderId === chosen}
                onClick={() => choose(entry.orderId)}
                className={cx(
                  "rounded-md px-3 py-2.5 text-left",
                  entry.orderId === chosen ? "bg-accent-soft" : "hover:bg-bg-subtle",
                )}
              >
                <span className="line-clamp-2 text-sm font-medium text-fg">{entry.title || "(chưa có yêu cầu)"}</span>
                <span className="mt-0.5 block truncate text-xs text-muted">{entrySubtitle(entry)}</span>
                {entry.error && <span className="mt-0.5 block text-xs text-danger">{entry.error}</span>}
              </button>
            ))}
          </Card>
          <Card className="min-w-0 p-5">
            {chosen === null ? (
              <p className="text-sm text-muted">Chọn một phiên để xem.</p>
            ) : (
              <div className="flex flex-col gap-4">
                <div className="flex justify-end">
                  <Button
                    variant="outline"
                    size="sm"
                    leftIcon={<Download size={14} aria-hidden />}
                    disabled={records === null}
                    onClick={() => records && saveExport(chosen, entries?.find((e) => e.orderId === chosen)?.orderNo, records)}
                  >
                    Xuất Markdown
                  </Button>
                </div>
                {recordsError !== null && <Callout tone="danger">{recordsError}</Callout>}
                {/* A long journal takes seconds to read and draw: said at once, not a blank pane. */}
                {records === null && recordsError === null && (
                  <p role="status" className="inline-flex items-center gap-2 text-sm text-muted">
                    <Spinner size={14} />
                    Đang mở phiên…
                  </p>
                )}
                {records?.length === 0 && <p className="text-sm text-muted">Phiên này chưa ghi lại nội dung nào.</p>}
                <div className="selectable flex flex-col gap-4">
                  {(records ?? []).map((record, i) => (
                    <Record key={`${record.ts}-${i}`} record={record} />
                  ))}
                </div>
              </div>
            )}
          </Card>
        </div>
      )}
    </div>
  );
}

function saveExport(orderId: string, orderNo: string | undefined, records: JournalRecord[]) {
  saveMarkdown(exportMarkdown(records), exportFileName(orderId, orderNo));
}
