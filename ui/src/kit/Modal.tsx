import { useEffect, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { createPortal } from "react-dom";
import { cx } from "./cx";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), ' +
  '[tabindex]:not([tabindex="-1"])';

// Open dialogs, innermost last: only the innermost answers Escape and keeps the focus.
const stack: HTMLElement[] = [];

export interface ModalProps {
  onClose: () => void;
  // The dialog's accessible name (visible title inside, or a label).
  label: string;
  children: ReactNode;
  // Escape and a click on the overlay close it unless false (e.g. while a form is being sent).
  dismissible?: boolean;
  className?: string;
}

// A dialog over a dimmed page: Escape or the overlay closes it, Tab stays inside, and the focus goes back where it
// was when it closes.
export function Modal({ onClose, label, children, dismissible = true, className }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  const dismissibleRef = useRef(dismissible);
  closeRef.current = onClose;
  dismissibleRef.current = dismissible;

  useEffect(() => {
    const node = panel.current;
    if (!node) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    stack.push(node);
    const first = node.querySelector<HTMLElement>("[autofocus], [data-autofocus]") ?? node.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? node).focus();

    const onKey = (e: KeyboardEvent) => {
      if (stack[stack.length - 1] !== node) return;
      if (e.key === "Escape") {
        e.stopPropagation();
        if (dismissibleRef.current) closeRef.current();
        return;
      }
      if (e.key !== "Tab") return;
      const items = Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) {
        e.preventDefault();
        node.focus();
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      if (e.shiftKey && (at <= 0)) {
        e.preventDefault();
        items[items.length - 1].focus();
      } else if (!e.shiftKey && (at === -1 || at === items.length - 1)) {
        e.preventDefault();
        items[0].focus();
      }
    };
    // Focus that leaves the dialog (a click outside it, a script) is brought back.
    const onFocusIn = (e: FocusEvent) => {
      if (stack[stack.length - 1] !== node) return;
      if (e.target instanceof Node && !node.contains(e.target)) node.focus();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      const at = stack.indexOf(node);
      if (at >= 0) stack.splice(at, 1);
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);

  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && dismissibleRef.current) closeRef.current();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={cx(
          "flex max-h-[85vh] w-full max-w-lg flex-col overflow-hidden rounded-lg border border-border bg-surface shadow-xl outline-none",
          className,
        )}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

// The "Đóng" icon button of a dialog's header.
export function CloseButton({ onClick, disabled }: { onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      title="Đóng"
      aria-label="Đóng"
      onClick={onClick}
      disabled={disabled}
      className="rounded-md p-1 text-muted hover:bg-bg-subtle disabled:opacity-50"
    >
      <X size={18} aria-hidden />
    </button>
  );
}
