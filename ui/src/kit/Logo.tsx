import { cx } from "./cx";

// The mark: a rounded square with two diagonal strokes, optionally followed by the word.
export function Logo({ withWord = false, size = 28, className }: { withWord?: boolean; size?: number; className?: string }) {
  return (
    <span className={cx("inline-flex items-center gap-2", className)}>
      <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden className="shrink-0">
        <rect width="32" height="32" rx="8" className="fill-accent" />
        <path d="M10 21 L17 11 M15 22 L22 12" strokeWidth="3" strokeLinecap="round" className="stroke-accent-fg" fill="none" />
      </svg>
      {withWord && <span className="text-base font-semibold tracking-tight text-fg">Pelko</span>}
    </span>
  );
}
