import { cx } from "../kit";
import { ChangeRow } from "./ChangeRow";
import { SectionTitle } from "./panelParts";
import { checkpointLabel, checkpointTime, type CheckpointEntry, type DiffTarget, type FileChange } from "./types";

const MAX_CHECKPOINTS = 30;

// The "Điểm AI" tab: the files the live session's agent changed and its checkpoints, newest first.
export function AiTab({
  live,
  changes,
  checkpoints,
  onOpenDiff,
  onOpenCheckpoint,
}: {
  live: boolean;
  changes: FileChange[];
  checkpoints: CheckpointEntry[];
  onOpenDiff: (target: DiffTarget) => void;
  onOpenCheckpoint: (c: CheckpointEntry) => void;
}) {
  if (!live) {
    return (
      <p className="p-2 text-xs leading-5 text-muted">
        Điểm khôi phục tự động (shadow-git) được tạo mỗi lượt khi AI đang kết nối để bạn hoàn tác nhanh nếu AI sửa nhầm.
      </p>
    );
  }
  return (
    <div>
      <SectionTitle>File AI đã sửa ({changes.length})</SectionTitle>
      {changes.length === 0 ? (
        <p className="px-1.5 text-xs text-faint">Chưa có thay đổi.</p>
      ) : (
        <ul aria-label="File AI đã sửa">
          {changes.map((c) => (
            <ChangeRow key={c.path} change={c} onOpen={() => onOpenDiff({ path: c.path })} />
          ))}
        </ul>
      )}
      <SectionTitle>Điểm khôi phục code</SectionTitle>
      <p className="px-1.5 pb-1 text-[11px] text-faint">Bản chụp file dự án – bấm để xem khác biệt hoặc khôi phục.</p>
      <ul aria-label="Điểm khôi phục code">
        {checkpoints.slice(0, MAX_CHECKPOINTS).map((c, i) => (
          <li key={c.id}>
            <button
              type="button"
              onClick={() => onOpenCheckpoint(c)}
              className="flex h-7 w-full items-center gap-2 rounded px-1.5 text-left text-xs hover:bg-bg-subtle"
            >
              <span aria-hidden className={cx("size-2 shrink-0 rounded-full", i === 0 ? "bg-accent" : "bg-border-strong")} />
              <span className="min-w-0 flex-1 truncate text-fg">{checkpointLabel(c.label)}</span>
              <span className="shrink-0 font-mono text-[11px] text-faint">{checkpointTime(c.at)}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
