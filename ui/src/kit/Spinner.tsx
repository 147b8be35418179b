import { Loader2 } from "lucide-react";
import { cx } from "./cx";

export function Spinner({ size = 16, className }: { size?: number; className?: string }) {
  return <Loader2 aria-hidden size={size} className={cx("animate-spin", className)} />;
}
