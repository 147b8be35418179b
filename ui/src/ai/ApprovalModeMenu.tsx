import { Check, ChevronDown, Shield } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cx } from "../kit";
import type { ApprovalMode } from "./types";
import { APPROVAL_MODES } from "./vocab";

// The compose toolbar's button for the shell approval mode and its menu.
export function ApprovalModeMenu({ mode, onChoose }: { mode: ApprovalMode; onChoose: (mode: ApprovalMode) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const current = APPROVAL_MODES.find((entry) => entry.mode === mode) ?? APPROVAL_MODES[0];

  useEffect(() => {
    if (!open) return;
    const press = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", press);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        title="Chế độ duyệt lệnh shell"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="inline-flex h-7 items-center gap-1 rounded px-1.5 text-xs text-muted hover:bg-bg-subtle hover:text-fg"
      >
        <Shield size={13} aria-hidden />
        <span className="max-w-40 truncate">{current.label}</span>
        <ChevronDown size={12} aria-hidden />
      </button>
      {open && (
        <div role="menu" className="absolute bottom-full left-0 z-30 mb-1 w-72 rounded-md border border-border bg-surface p-1 shadow-lg">
          {APPROVAL_MODES.map((entry) => (
            <button
              key={entry.mode}
              type="button"
              role="menuitemradio"
              aria-checked={entry.mode === mode}
              onClick={() => {
                setOpen(false);
                onChoose(entry.mode);
              }}
              className="flex w-full items-start gap-2 rounded px-2 py-1.5 text-left hover:bg-bg-subtle"
            >
              <Check size={14} aria-hidden className={cx("mt-0.5 shrink-0 text-accent", entry.mode !== mode && "invisible")} />
              <span>
                <span className="block text-xs font-medium text-fg">{entry.label}</span>
                <span className="block text-[11px] text-muted">{entry.description}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
