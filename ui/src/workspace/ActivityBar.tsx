import { FolderTree, GitBranch, MessagesSquare, Search, Store, type LucideIcon } from "lucide-react";
import { cx } from "../kit";

export type Activity = "explorer" | "search" | "market" | "changes" | "history";

const ACTIVITIES: Array<{ id: Activity; label: string; icon: LucideIcon }> = [
  { id: "explorer", label: "Thư mục dự án", icon: FolderTree },
  { id: "search", label: "Tìm trong code (Ctrl+Shift+F)", icon: Search },
  { id: "market", label: "Chợ AI – chọn người cho thuê", icon: Store },
  { id: "changes", label: "Git & điểm khôi phục", icon: GitBranch },
  { id: "history", label: "Hội thoại của dự án", icon: MessagesSquare },
];

// The column of activities at the left; "changes" carries the repository's change count.
export function ActivityBar({ activity, changeCount, onSelect }: { activity: Activity; changeCount: number; onSelect: (a: Activity) => void }) {
  return (
    <nav aria-label="Hoạt động" className="flex w-12 shrink-0 flex-col items-center gap-1 border-r border-border bg-surface py-2">
      {ACTIVITIES.map(({ id, label, icon: Icon }) => (
        <button
          key={id}
          type="button"
          title={label}
          aria-label={label}
          aria-current={activity === id ? "page" : undefined}
          onClick={() => onSelect(id)}
          className={cx(
            "relative flex h-10 w-10 items-center justify-center rounded-md",
            activity === id ? "bg-accent-soft text-accent" : "text-muted hover:bg-bg-subtle hover:text-fg",
          )}
        >
          <Icon size={19} />
          {id === "changes" && changeCount > 0 && (
            <span className="absolute top-0.5 right-0.5 min-w-4 rounded-full bg-accent px-1 text-center text-[10px] leading-4 font-semibold text-accent-fg">
              {changeCount > 99 ? "99+" : changeCount}
            </span>
          )}
        </button>
      ))}
    </nav>
  );
}
