import { cx } from "./cx";

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden className={cx("pelko-skeleton rounded-md", className ?? "h-4 w-full")} />;
}
