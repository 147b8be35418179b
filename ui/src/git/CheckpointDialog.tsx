import { History, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, Modal, Skeleton } from "../kit";
import { alertDialog, confirmDialog } from "../native/dialog";
import { errorText, invokeCommand } from "../native/invoke";
import { ChangeRow } from "./ChangeRow";
import { checkpointDateTime, checkpointLabel, readChanges, type CheckpointEntry, type DiffTarget, type FileChange } from "./types";

// One checkpoint of the AI session: the files that differ from the project now, each opening its diff, and a
// restore of the whole project to it (asked first; the current state is kept as a checkpoint of its own). A restore
// that fails may have written some files and has kept the current state as a checkpoint already, so the workspace
// reads the project again (`onChanged`) while the dialog stays with the reason.
export function CheckpointDialog({
  checkpoint,
  onClose,
  onOpenDiff,
  onRestored,
  onChanged,
}: {
  checkpoint: CheckpointEntry;
  onClose: () => void;
  onOpenDiff: (target: DiffTarget) => void;
  onRestored: () => void;
  onChanged: () => void;
}) {
  const [files, setFiles] = useState<FileChange[] | null>(null);
  const [restoring, setRestoring] = useState(false);
  const restoringRef = useRef(false);
  const label = checkpointLabel(checkpoint.label);

  useEffect(() => {
    let gone = false;
    setFiles(null);
    invokeCommand("buyer_checkpoint_changes", { commit: checkpoint.id }).then(
      (v) => !gone && setFiles(readChanges(v)),
      () => !gone && setFiles([]),
    );
    return () => {
      gone = true;
    };
  }, [checkpoint.id]);

  const restore = async () => {
    if (restoringRef.current) return;
    const question =
      `Đưa toàn bộ project về "${label}"? Trạng thái hiện tại được lưu thành điểm ` +
      `"Trước khi khôi phục" để có thể hoàn tác.`;
    if (!(await confirmDialog(question))) return;
    restoringRef.current = true;
    setRestoring(true);
    try {
      await invokeCommand("buyer_restore", { commit: checkpoint.id });
      onRestored();
    } catch (e) {
      onChanged();
      alertDialog(errorText(e));
    } finally {
      restoringRef.current = false;
      setRestoring(false);
    }
  };

  return (
    <Modal label={label} onClose={onClose} dismissible={!restoring} className="max-w-xl">
      <div className="flex items-start gap-3 border-b border-border px-4 py-3">
        <History size={18} aria-hidden className="mt-0.5 shrink-0 text-accent" />
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-sm font-semibold text-fg">{label}</h2>
          <p className="text-xs text-muted">Chụp lúc {checkpointDateTime(checkpoint.at)} · so sánh với project hiện tại</p>
        </div>
        <button
          type="button"
          aria-label="Đóng"
          title="Đóng"
          disabled={restoring}
          onClick={onClose}
          className="rounded p-1 text-muted hover:bg-bg-subtle hover:text-fg disabled:opacity-50"
        >
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="min-h-24 flex-1 overflow-y-auto px-3 py-2">
        {files === null ? (
          <div className="space-y-2 p-1">
            <Skeleton className="h-5 w-3/4" />
            <Skeleton className="h-5 w-1/2" />
            <Skeleton className="h-5 w-2/3" />
          </div>
        ) : files.length === 0 ? (
          <p className="p-2 text-sm text-muted">Project hiện tại giống hệt điểm này – không có gì để khôi phục.</p>
        ) : (
          <ul aria-label="File khác">
            {files.map((f) => (
              <ChangeRow key={f.path} change={f} onOpen={() => onOpenDiff({ path: f.path, commit: checkpoint.id, label })} />
            ))}
          </ul>
        )}
      </div>
      <div className="flex items-center gap-3 border-t border-border px-4 py-3">
        <p className="min-w-0 flex-1 text-xs text-muted">
          {files && files.length > 0 && `${files.length} file khác so với hiện tại. Bấm vào file để xem chi tiết.`}
        </p>
        <Button size="sm" loading={restoring} disabled={!files || files.length === 0} onClick={() => void restore()}>
          Khôi phục về điểm này
        </Button>
      </div>
    </Modal>
  );
}
