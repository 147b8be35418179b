import { ShieldAlert } from "lucide-react";
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { Button, KeyCap } from "../kit";
import { invokeCommand } from "../native/invoke";
import type { ApprovalChoice, ApprovalRequest } from "./types";
import { approvalFolder, visibleCommand } from "./vocab";

// How long the dialog ignores the keyboard and pointer after it opens, and after every key: a key typed for the
// compose box as the question appears, or a burst of typing, must never answer it.
export const APPROVAL_QUIET_MS = 700;

function now(): number {
  return performance.now();
}

// The question "may the agent run this command on your machine?". Nothing approves by accident: no button has the
// focus, Enter and Space never allow, keys and clicks only count after a quiet moment, and repeated keys and keys of
// an input method's composition are ignored. Only "a" (allow) and "d" (deny) answer from the keyboard.
export function ApprovalDialog({
  request,
  waiting,
  onAnswered,
}: {
  request: ApprovalRequest;
  waiting: number;
  onAnswered: (callId: string) => void;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const quietSince = useRef(now());
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const sendingRef = useRef(false);

  // The dialog takes the focus (no button: nothing answers by a stray Enter) and gives it back when it goes. Both
  // happen as the dialog is put on the page, not in a later task: the quiet moment counts from when it is there.
  useLayoutEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    quietSince.current = now();
    panel.current?.focus();
    return () => previous?.focus();
  }, []);

  const answer = (choice: ApprovalChoice) => {
    if (sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setError(null);
    invokeCommand("buyer_approval", { callId: request.callId, choice }).then(
      () => {
        sendingRef.current = false;
        setSending(false);
        onAnswered(request.callId);
      },
      (failure: Error) => {
        sendingRef.current = false;
        setSending(false);
        setError(failure.message);
      },
    );
  };

  // A pointer choice counts once the dialog has been quiet for a moment; a keyboard "click" (detail 0: Enter or
  // Space on a focused button) never allows.
  const clicked = (choice: ApprovalChoice) => (event: MouseEvent) => {
    if (now() - quietSince.current < APPROVAL_QUIET_MS) return;
    if (choice !== "Deny" && event.detail === 0) return;
    answer(choice);
  };

  const keyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      // Enter and Space act only on the deny button.
      if (!(event.target instanceof HTMLElement && event.target.dataset.choice === "Deny")) event.preventDefault();
      return;
    }
    const native = event.nativeEvent;
    const quiet = now() - quietSince.current >= APPROVAL_QUIET_MS;
    quietSince.current = now();
    if (!quiet || event.repeat || native.isComposing || native.keyCode === 229) return;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key === "a") answer("Allow");
    else if (key === "d") answer("Deny");
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div
        ref={panel}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="approval-title"
        tabIndex={-1}
        onKeyDown={keyDown}
        className="w-full max-w-lg rounded-lg border border-border bg-surface p-5 shadow-xl outline-none"
      >
        <div className="flex items-center gap-2">
          <ShieldAlert size={18} className="text-warning" aria-hidden />
          <h2 id="approval-title" className="text-base font-semibold text-fg">
            AI muốn chạy lệnh trên máy bạn
          </h2>
          {waiting > 0 && <span className="ml-auto shrink-0 whitespace-nowrap text-xs text-muted">+{waiting} lệnh đang chờ</span>}
        </div>
        <pre className="mt-3 max-h-72 overflow-auto rounded-md border border-border bg-bg-subtle p-3 font-mono text-xs whitespace-pre-wrap break-all text-fg select-text">
          {visibleCommand(request.command)}
        </pre>
        <p className="mt-2 text-xs text-muted break-all">
          Thư mục: {approvalFolder(request.cwd)} · Lệnh chạy bằng quyền của bạn.
        </p>
        {request.reason && (
          <p className="mt-2 text-xs text-warning break-words" data-testid="approval-reason">
            Vì sao hỏi: {visibleCommand(request.reason)}
          </p>
        )}
        {error && (
          <p role="alert" className="mt-2 text-xs text-danger">
            {error}
          </p>
        )}
        <div className="mt-4 flex flex-wrap items-center justify-end gap-2">
          <Button variant="danger" data-choice="Deny" disabled={sending} onClick={clicked("Deny")} rightIcon={<KeyCap>D</KeyCap>}>
            Từ chối
          </Button>
          <Button variant="outline" data-choice="AllowAlways" disabled={sending} onClick={clicked("AllowAlways")}>
            Luôn cho phép lệnh này
          </Button>
          <Button variant="primary" data-choice="Allow" disabled={sending} onClick={clicked("Allow")} rightIcon={<KeyCap>A</KeyCap>}>
            Cho phép
          </Button>
        </div>
      </div>
    </div>
  );
}
