import { useEffect, useRef, type RefObject } from "react";
import { randomId } from "../../lib/ids";
import { invokeCommand } from "../../native/invoke";
import { notice } from "../chatState";
import { resumeDue } from "../prompt";
import type { ChatItem, ResumeRequest } from "../types";

// Sends the workspace's resume turn once, as soon as the session is usable, its history shown and no turn running.
export function useResumeTurn({
  resume,
  usable,
  historyReady,
  busy,
  sending,
  setBusy,
  append,
  keepToBottom,
  onResumeHandled,
  putBack,
}: {
  resume: ResumeRequest | null | undefined;
  usable: boolean;
  historyReady: boolean;
  busy: boolean;
  // Set while the box hands over a turn of its own.
  sending: RefObject<boolean>;
  setBusy: (busy: boolean) => void;
  append: (...items: ChatItem[]) => void;
  keepToBottom: () => void;
  onResumeHandled?: () => void;
  // A turn that could not be sent goes back to the box, so that nothing typed is lost.
  putBack: (text: string) => void;
}) {
  const lastResume = useRef<string | null>(null);
  useEffect(() => {
    if (sending.current || !resumeDue(resume, { usable, historyReady, busy }, lastResume.current)) return;
    lastResume.current = resume.id;
    setBusy(true);
    keepToBottom();
    const items: ChatItem[] = [];
    if (resume.context)
      items.push(notice(`↑ Đã nạp thêm ngữ cảnh từ ${resume.label || "hội thoại trước"} — AI đang xử lý.`, "neutral"));
    items.push({ kind: "user", id: randomId(), text: resume.displayPrompt });
    append(...items);
    invokeCommand("buyer_send", { text: resume.promptText, images: [], context: resume.context || null })
      .catch((failure: Error) => {
        setBusy(false);
        append(notice(failure.message, "danger"));
        putBack(resume.displayPrompt);
      })
      .finally(() => onResumeHandled?.());
  }, [resume, usable, historyReady, busy, setBusy, append, keepToBottom, onResumeHandled, sending, putBack]);
}
