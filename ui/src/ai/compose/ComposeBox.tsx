import { memo, useCallback, useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { isComposingKey, Spinner } from "../../kit";
import { nextFrame } from "../../kit/nextFrame";
import { randomId } from "../../lib/ids";
import { invokeCommand } from "../../native/invoke";
import { prepareChatImage } from "../chatImages";
import { notice } from "../chatState";
import {
  buildContext,
  CONTEXT_SEPARATOR,
  SAMPLE_SKILL_NAME,
  SAMPLE_SKILL_PATH,
  skillRequest,
  skillRows,
  skillsNotice,
} from "../prompt";
import type { ChatItem, PromptImage, ResumeRequest } from "../types";
import { useWorkspace } from "../../workspace/WorkspaceActions";
import { ContextChips, ImageStrip, SuggestionChips } from "./ComposeChips";
import { FilePopup, SlashPopup } from "./ComposePopups";
import { ComposeToolbar } from "./ComposeToolbar";
import { createSampleSkill } from "./sampleSkill";
import { useCaretToken } from "./useCaretToken";
import { useFileLookup } from "./useFileLookup";
import { useImageAttachments } from "./useImageAttachments";
import { useProjectSkills } from "./useProjectSkills";
import { useResumeTurn } from "./useResumeTurn";

export const IMAGES_ONLY_TEXT = "Hãy xem ảnh đính kèm và xử lý giúp tôi.";
export const IMAGES_ONLY_ITEM = "(Đã gửi ảnh)";
// Text from this many characters on takes the window a noticeable while to lay out, copy and hand over: pasting or
// sending it first shows that it is under way, and does the work once that is on screen.
export const LARGE_TEXT = 100_000;
export const PASTING_TEXT = "Đang dán văn bản lớn…";
export const SENDING_TEXT = "Đang gửi yêu cầu lớn…";

// Resolves once what was rendered before the call has been painted.
const afterPaint = () => new Promise<void>((resolve) => nextFrame(() => window.setTimeout(resolve, 0)));

export interface ComposeBoxProps {
  // The session's project and order: skills, "@" files and the rules file come from the project; the rules file is
  // sent once per order.
  root?: string;
  orderId?: string;
  // Bumped by the pane when the agent changed files (the skill list is read again).
  filesVersion?: number;
  usable: boolean;
  busy: boolean;
  historyReady: boolean;
  setBusy: (busy: boolean) => void;
  append: (...items: ChatItem[]) => void;
  keepToBottom: () => void;
  prefill?: string | null;
  resume?: ResumeRequest | null;
  onResumeHandled?: () => void;
  // The toolbar's left part (the approval mode menu).
  toolbar?: ReactNode;
  prepareImage?: (file: File) => Promise<PromptImage | null>;
}

// The lower part of the chat pane: writing a request, attaching images and the open file, sending and stopping.
// Memoised: while an answer streams the pane renders every frame, and nothing here changes. The open file, text
// another pane hands the chat and news of files written come through the workspace (`WorkspaceActions`).
export const ComposeBox = memo(function ComposeBox({
  root,
  orderId,
  filesVersion,
  usable,
  busy,
  historyReady,
  setBusy,
  append,
  keepToBottom,
  prefill,
  resume,
  onResumeHandled,
  toolbar,
  prepareImage = prepareChatImage,
}: ComposeBoxProps) {
  const { activeFile, insert: externalInsert, insertHandled: onExternalInsertHandled, filesChanged: onFilesChanged } = useWorkspace();
  const [text, setText] = useState(prefill ?? "");
  const [attachFile, setAttachFile] = useState(true);
  const box = useRef<HTMLTextAreaElement>(null);
  // Set from the first Enter until the turn is handed over, so a second Enter in the same moment sends nothing.
  const sending = useRef(false);
  // A large paste or send under way (`PASTING_TEXT`, `SENDING_TEXT`), shown above the box until it is done.
  const [working, setWorking] = useState<string | null>(null);
  const lastInsert = useRef<string | null>(null);
  const textRef = useRef(text);
  textRef.current = text;
  const attachments = useImageAttachments(prepareImage, append);
  const { images, imagesRef, setImages } = attachments;
  const skills = useProjectSkills(root, orderId, filesVersion);

  // The token at the caret and its popups.
  const caret = useCaretToken(box, textRef, setText);
  const { token, slashIndex, setSlashIndex, examine, placeCaret, choose } = caret;
  const files = useFileLookup(root, token?.kind === "file" ? token.query : null);
  const slashRows = token?.kind === "slash" ? skillRows(skills.skills.skills, token.query) : [];
  const filesShown = token?.kind === "file" && files.paths.length > 0;

  // The toolbar's "Skill" and "File": the sign at the end of the text, which opens its popup.
  const appendSign = (sign: "/" | "@") => {
    if (sign === "/") void skills.reload();
    const current = textRef.current;
    const next = current + (current && !current.endsWith(" ") ? ` ${sign}` : sign);
    setText(next);
    examine(next, next.length);
    placeCaret(next.length);
  };

  const createSample = async () => {
    if (!root) return;
    const outcome = await createSampleSkill(root);
    if ("failure" in outcome) {
      append(notice(outcome.failure, "danger"));
      return;
    }
    if (outcome.wrote) onFilesChanged?.([SAMPLE_SKILL_PATH]);
    void skills.reload();
    const insert = `/${SAMPLE_SKILL_NAME} `;
    if (token?.kind === "slash") choose(insert);
    else {
      setText(insert);
      caret.clear();
      placeCaret(insert.length);
    }
  };

  useEffect(() => {
    if (prefill) setText(prefill);
  }, [prefill]);

  useEffect(() => {
    if (!externalInsert || externalInsert.id === lastInsert.current) return;
    lastInsert.current = externalInsert.id;
    setText((current) => (current.trim() ? `${current.replace(/\s+$/, "")}\n\n${externalInsert.text}` : externalInsert.text));
    box.current?.focus();
    onExternalInsertHandled?.(externalInsert.id);
  }, [externalInsert, onExternalInsertHandled]);

  // A resume turn that failed goes back into the box when the box is still empty.
  const putBack = useCallback((typed: string) => {
    if (!textRef.current.trim()) setText(typed);
  }, []);
  useResumeTurn({ resume, usable, historyReady, busy, sending, setBusy, append, keepToBottom, onResumeHandled, putBack });

  const canSend = usable && !busy && (text.trim() !== "" || images.length > 0);

  const send = async () => {
    const typed = textRef.current;
    const trimmed = typed.trim();
    const attached = imagesRef.current;
    if ((!trimmed && !attached.length) || busy || !usable || sending.current) return;
    sending.current = true;
    setText("");
    setImages([]);
    caret.clear();
    setBusy(true);
    keepToBottom();
    const large = typed.length >= LARGE_TEXT;
    if (large) {
      setWorking(SENDING_TEXT);
      await afterPaint();
    }
    const loaded = await skills.readCalled(trimmed);
    if (loaded.length) append(notice(skillsNotice(loaded), "neutral"));
    const rules = await skills.takeRules();
    const context = buildContext({
      openFile: attachFile && activeFile ? activeFile : null,
      skills: loaded,
      request: skillRequest(trimmed),
      rules,
    });
    append({
      kind: "user",
      id: randomId(),
      text: trimmed || IMAGES_ONLY_ITEM,
      ...(attached.length ? { images: attached } : {}),
    });
    invokeCommand("buyer_send", {
      text: trimmed || IMAGES_ONLY_TEXT,
      images: attached,
      context: context.length ? context.join(CONTEXT_SEPARATOR) : null,
    })
      .catch((failure: Error) => {
        setBusy(false);
        append(notice(failure.message, "danger"));
        // Nothing typed is lost: the request and its images go back into the box when it is still empty.
        if (!textRef.current.trim()) setText(typed);
        if (!imagesRef.current.length) setImages(attached);
      })
      .finally(() => {
        sending.current = false;
        if (large) setWorking(null);
      });
  };

  // A large text is put in after the box has shown that it is coming, where the caret is then.
  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    attachments.paste(event);
    if (event.defaultPrevented) return;
    const pasted = event.clipboardData.getData("text/plain");
    if (pasted.length < LARGE_TEXT) return;
    event.preventDefault();
    setWorking(PASTING_TEXT);
    void afterPaint().then(() => {
      const current = textRef.current;
      const start = Math.min(box.current?.selectionStart ?? current.length, current.length);
      const end = Math.max(start, Math.min(box.current?.selectionEnd ?? start, current.length));
      const next = current.slice(0, start) + pasted + current.slice(end);
      setText(next);
      caret.clear();
      placeCaret(start + pasted.length);
      setWorking(null);
    });
  };

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const moves = (count: number, at: number, set: (n: number) => void) => {
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return false;
      event.preventDefault();
      set((at + (event.key === "ArrowDown" ? 1 : count - 1)) % count);
      return true;
    };
    const picks = (event.key === "Enter" || event.key === "Tab") && !isComposingKey(event);
    if (token?.kind === "slash") {
      if (event.key === "Escape") {
        event.preventDefault();
        caret.clear();
        return;
      }
      if (slashRows.length) {
        if (moves(slashRows.length, slashIndex, setSlashIndex)) return;
        if (picks) {
          event.preventDefault();
          choose(`/${slashRows[Math.min(slashIndex, slashRows.length - 1)].name} `);
          return;
        }
      }
    } else if (filesShown) {
      if (moves(files.paths.length, files.index, files.setIndex)) return;
      if (picks) {
        event.preventDefault();
        choose(`@${files.paths[Math.min(files.index, files.paths.length - 1)]} `);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        caret.clear();
        return;
      }
    }
    if (event.key === "Enter" && !event.shiftKey && !isComposingKey(event)) {
      event.preventDefault();
      void send();
    }
  };

  const rulesPath = skills.skills.claudeMdPath;
  return (
    <div className="border-t border-border bg-surface p-2" onDragOver={(event) => event.preventDefault()} onDrop={attachments.drop}>
      {usable && !busy && !text.trim() && (
        <SuggestionChips
          activeFile={activeFile}
          onPick={(request) => {
            setText(request);
            box.current?.focus();
          }}
        />
      )}
      {(activeFile || rulesPath) && (
        <ContextChips
          activeFile={activeFile}
          attachFile={attachFile}
          onToggleFile={() => setAttachFile((value) => !value)}
          rulesPath={rulesPath}
          rulesOn={skills.rulesOn}
          onToggleRules={skills.toggleRules}
        />
      )}
      {images.length > 0 && <ImageStrip images={images} onRemove={attachments.remove} />}
      {working && (
        <p role="status" className="mb-1.5 inline-flex items-center gap-1.5 text-xs text-fg">
          <Spinner size={12} />
          {working}
        </p>
      )}
      <div className="relative">
        {token?.kind === "slash" && (
          <SlashPopup
            skills={skills.skills.skills}
            rows={slashRows}
            query={token.query}
            selected={slashIndex}
            canCreateSample={skills.status === "ok" && !!root}
            onChoose={(skill) => choose(`/${skill.name} `)}
            onRescan={() => void skills.reload()}
            onCreateSample={() => void createSample()}
          />
        )}
        {filesShown && <FilePopup paths={files.paths} selected={files.index} onChoose={(path) => choose(`@${path} `)} />}
        <textarea
          ref={box}
          value={text}
          rows={3}
          onChange={(event) => {
            setText(event.target.value);
            examine(event.target.value, event.target.selectionStart);
          }}
          onClick={(event) => examine(event.currentTarget.value, event.currentTarget.selectionStart)}
          onKeyDown={keyDown}
          onPaste={paste}
          aria-label="Yêu cầu cho AI"
          placeholder={usable ? "Yêu cầu AI, gõ / chọn skill, @ chọn file hoặc Ctrl+V dán ảnh…" : "Đang chờ kết nối…"}
          className="block max-h-48 min-h-16 w-full resize-none rounded-md border border-border bg-bg px-2.5 py-2 text-sm text-fg placeholder:text-faint focus:border-accent focus:outline-none"
        />
      </div>
      <ComposeToolbar
        tools={toolbar}
        skillCount={skills.skills.skills.length}
        imageCount={images.length}
        busy={busy}
        canSend={canSend}
        onSign={appendSign}
        onFiles={(picked) => void attachments.addFiles(picked)}
        onSend={() => void send()}
      />
    </div>
  );
});
