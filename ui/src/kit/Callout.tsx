import type { ReactNode } from "react";
import type { Tone } from "../lib/vocab";
import { cx } from "./cx";
import { TONE_SOFT } from "./tones";

export interface CalloutProps {
  tone?: Tone;
  title?: ReactNode;
  icon?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function Callout({ tone = "neutral", title, icon, children, className }: CalloutProps) {
  return (
    <div
      role={tone === "danger" ? "alert" : "status"}
      className={cx("flex gap-3 rounded-md border px-3.5 py-3 text-sm", TONE_SOFT[tone], className)}
    >
      {icon && <span className="mt-0.5 shrink-0">{icon}</span>}
      <div className="min-w-0 select-text">
        {title && <p className="font-semibold">{title}</p>}
        {children && <div className={cx(title ? "mt-0.5" : undefined, "text-fg")}>{children}</div>}
      </div>
    </div>
  );
}
