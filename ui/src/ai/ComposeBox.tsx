import { ArrowUp, AtSign, BookOpen, FileText, ImagePlus, Slash, Square, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { useLatest } from "../hooks/useLatest";
import { cx, isComposingKey } from "../kit";
import { errorText, invokeCommand } from "../native/invoke";
import { IMAGE_TOO_LARGE, MAX_IMAGE_BASE64, MAX_IMAGES, prepareChatImage } from "./chatImages";
import { randomId } from "../lib/ids";
import { notice } from "./chatState";
import { FilePopup, SlashPopup } from "./ComposePopups";
import {
  buildContext,
  caretTokens,
  CONTEXT_SEPARATOR,
  insertToken,
  NO_SKILLS,
  readSkillList,
  resumeDue,
  SAMPLE_SKILL_NAME,
  SAMPLE_SKILL_PATH,
  SAMPLE_SKILL_TEXT,
  selectedSkills,
  skillRequest,
  skillRows,
  skillsNotice,
  type CaretToken,
  type LoadedSkill,
  type SkillList,
} from "./prompt";
import type { ChatInsert, ChatItem, PromptImage, ResumeRequest } from "./types";

export const IMAGES_ONLY_TEXT = "Hãy xem ảnh đính kèm và xử lý giúp tôi.";
export const IMAGES_ONLY_ITEM = "(Đã gửi ảnh)";
// "@" lookups wait for this pause in typing.
const FIND_PAUSE_MS = 150;
const MAX_FILE_RESULTS = 10;

export interface ComposeBoxProps {
  // The session's project and order: skills, "@" files and the rules file come from the project; the rules file is
  // sent once per order.
  root?: string;
  orderId?: string;
  // Bumped by the pane when the agent changed files (the skill list is read again).
  filesVersion?: number;
  onFilesChanged?: (paths: string[]) => void;
  usable: boolean;
  busy: boolean;
  historyReady: boolean;
  setBusy: (busy: boolean) => void;
  append: (...items: ChatItem[]) => void;
  keepToBottom: () => void;
  prefill?: string | null;
  resume?: ResumeRequest | null;
  activeFile?: string | null;
  externalInsert?: ChatInsert | null;
  onResumeHandled?: () => void;
  onExternalInsertHandled?: (id: string) => void;
  // The toolbar's left part (the approval mode menu).
  toolbar?: ReactNode;
  prepareImage?: (file: File) => Promise<PromptImage | null>;
}

function suggestions(activeFile: string | null | undefined): { label: string; request: string }[] {
  if (activeFile)
    return [
      { label: `Giải thích @${activeFile}`, request: `Giải thích nhanh cách hoạt động của @${activeFile}` },
      { label: `Tìm bug @${activeFile}`, request: `Kiểm tra lỗi hoặc edge-case trong @${activeFile} và đề xuất sửa` },
      { label: "Viết unit test", request: `Viết test cho logic chính trong @${activeFile}` },
    ];
  return [
    { label: "Tổng quan dự án", request: "Xem cấu trúc dự án và tóm tắt kiến trúc chính" },
    { label: "Kiểm tra Git diff", request: "Xem git diff hiện tại, rà soát lỗi trước khi commit" },
  ];
}

// The lower part of the chat pane: writing a request, attaching images and the open file, sending and stopping.
async function readBody(root: string, path: string): Promise<string> {
  try {
    const answer = await invokeCommand<{ body?: unknown } | null>("project_read_skill", { root, path });
    return typeof answer?.body === "string" ? answer.body : "";
  } catch {
    return "";
  }
}

export function ComposeBox({
  root,
  orderId,
  filesVersion,
  onFilesChanged,
  usable,
  busy,
  historyReady,
  setBusy,
  append,
  keepToBottom,
  prefill,
  resume,
  activeFile,
  externalInsert,
  onResumeHandled,
  onExternalInsertHandled,
  toolbar,
  prepareImage = prepareChatImage,
}: ComposeBoxProps) {
  const [text, setText] = useState(prefill ?? "");
  const [images, setImages] = useState<PromptImage[]>([]);
  const [attachFile, setAttachFile] = useState(true);
  const box = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  // Set from the first Enter until the turn is handed over, so a second Enter in the same moment sends nothing.
  const sending = useRef(false);
  const lastResume = useRef<string | null>(null);
  const lastInsert = useRef<string | null>(null);
  const textRef = useRef(text);
  textRef.current = text;
  const imagesRef = useRef(images);
  imagesRef.current = images;

  // Skills and the rules file of the project.
  const [skills, setSkills] = useState<SkillList>(NO_SKILLS);
  const [skillsState, setSkillsState] = useState<"loading" | "ok" | "failed">("loading");
  const skillsRef = useRef(skills);
  skillsRef.current = skills;
  const [rulesOn, setRulesOn] = useState(true);
  const rulesSent = useRef(false);
  const skillCalls = useLatest();
  const reloadSkills = useCallback(async () => {
    if (!root) return;
    try {
      const answer = await skillCalls.run(() => invokeCommand<unknown>("project_list_skills", { root }));
      if (!answer.current) return;
      setSkills(readSkillList(answer.value));
      setSkillsState("ok");
    } catch {
      // The previous list stays.
      setSkillsState("failed");
    }
  }, [root, skillCalls]);
  useEffect(() => {
    rulesSent.current = false;
    void reloadSkills();
  }, [root, orderId, reloadSkills]);
  useEffect(() => {
    if (filesVersion) void reloadSkills();
  }, [filesVersion, reloadSkills]);

  // The token at the caret and its popups.
  const [token, setToken] = useState<CaretToken | null>(null);
  const [slashIndex, setSlashIndex] = useState(0);
  const [filePaths, setFilePaths] = useState<string[]>([]);
  const [fileIndex, setFileIndex] = useState(0);
  const fileCalls = useLatest();
  const fileQuery = token?.kind === "file" ? token.query : null;
  useEffect(() => {
    if (fileQuery === null || !root) {
      fileCalls.drop();
      setFilePaths([]);
      return;
    }
    // One lookup per pause in typing; only the answer to the latest query counts.
    const isLatest = fileCalls.begin();
    const timer = window.setTimeout(() => {
      invokeCommand<unknown>("project_find_files", { root, query: fileQuery }).then(
        (answer) => {
          if (!isLatest()) return;
          const paths = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];
          setFilePaths(paths.slice(0, MAX_FILE_RESULTS));
          setFileIndex(0);
        },
        () => isLatest() && setFilePaths([]),
      );
    }, FIND_PAUSE_MS);
    return () => window.clearTimeout(timer);
  }, [fileQuery, root, fileCalls]);

  const examine = (value: string, caret: number) => {
    const next = caretTokens(value, caret);
    setToken(next);
    if (next?.kind === "slash") setSlashIndex(0);
  };
  const slashRows = token?.kind === "slash" ? skillRows(skills.skills, token.query) : [];
  const filesShown = token?.kind === "file" && filePaths.length > 0;

  // The caret goes where an insertion ended as soon as the new text is in the box, before the next key is
  // handled: placed any later, keys typed meanwhile would land at the wrong place.
  const pendingCaret = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = pendingCaret.current;
    if (at === null) return;
    pendingCaret.current = null;
    box.current?.focus();
    box.current?.setSelectionRange(at, at);
  });
  const placeCaret = (at: number) => {
    pendingCaret.current = at;
  };

  const choose = (insert: string) => {
    if (!token) return;
    const current = textRef.current;
    const caret = box.current && document.activeElement === box.current ? box.current.selectionStart : token.end;
    const next = insertToken(current, token.start, Math.max(token.start, caret), insert);
    setText(next.text);
    setToken(null);
    placeCaret(next.caret);
  };

  // The toolbar's "Skill" and "File": the sign at the end of the text, which opens its popup.
  const appendSign = (sign: "/" | "@") => {
    if (sign === "/") void reloadSkills();
    const current = textRef.current;
    const next = current + (current && !current.endsWith(" ") ? ` ${sign}` : sign);
    setText(next);
    examine(next, next.length);
    placeCaret(next.length);
  };

  // "Tạo skill mẫu": the review-code skill, never over a file that is already there.
  const createSample = async () => {
    if (!root) return;
    let exists = false;
    try {
      await invokeCommand("project_create_entry", { root, path: SAMPLE_SKILL_PATH, isDir: false });
    } catch (failure) {
      exists = await invokeCommand("project_read_file", { root, path: SAMPLE_SKILL_PATH }).then(
        () => true,
        () => false,
      );
      if (!exists) {
        append(notice(errorText(failure), "danger"));
        return;
      }
    }
    if (!exists) {
      try {
        await invokeCommand("project_write_file", { root, path: SAMPLE_SKILL_PATH, content: SAMPLE_SKILL_TEXT });
      } catch (failure) {
        append(notice(errorText(failure), "danger"));
        return;
      }
      onFilesChanged?.([SAMPLE_SKILL_PATH]);
    }
    void reloadSkills();
    const insert = `/${SAMPLE_SKILL_NAME} `;
    if (token?.kind === "slash") choose(insert);
    else {
      setText(insert);
      setToken(null);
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
      })
      .finally(() => onResumeHandled?.());
  }, [resume, usable, historyReady, busy, setBusy, append, keepToBottom, onResumeHandled]);

  const canSend = usable && !busy && (text.trim() !== "" || images.length > 0);

  const send = async () => {
    const typed = textRef.current;
    const trimmed = typed.trim();
    const attached = imagesRef.current;
    if ((!trimmed && !attached.length) || busy || !usable || sending.current) return;
    sending.current = true;
    setText("");
    setImages([]);
    setToken(null);
    setBusy(true);
    keepToBottom();
    const called = selectedSkills(trimmed, skillsRef.current.skills);
    const loaded: LoadedSkill[] = [];
    if (root && called.length) {
      const bodies = await Promise.all(called.map((skill) => readBody(root, skill.path)));
      called.forEach((skill, index) => bodies[index] && loaded.push({ name: skill.name, path: skill.path, body: bodies[index] }));
      if (loaded.length) append(notice(skillsNotice(loaded), "neutral"));
    }
    let rules: { path: string; body: string } | null = null;
    const rulesPath = skillsRef.current.claudeMdPath;
    if (root && rulesOn && rulesPath && !rulesSent.current) {
      const body = await readBody(root, rulesPath);
      if (body) {
        rulesSent.current = true;
        rules = { path: rulesPath, body };
      }
    }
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
      });
  };

  const addFiles = async (files: File[]) => {
    const wanted = files.filter((file) => file.type.startsWith("image/"));
    const free = MAX_IMAGES - imagesRef.current.length;
    if (!wanted.length || free <= 0) return;
    const prepared: PromptImage[] = [];
    let tooLarge = false;
    for (const file of wanted.slice(0, free)) {
      try {
        const image = await prepareImage(file);
        // Even scaled down, a very tall picture can stay above what a turn may carry: it is left out, and said so,
        // rather than making the send fail later.
        if (image && image.data.length > MAX_IMAGE_BASE64) tooLarge = true;
        else if (image) prepared.push(image);
      } catch {
        // An image that cannot be read is left out.
      }
    }
    if (tooLarge) append(notice(IMAGE_TOO_LARGE, "danger"));
    if (prepared.length) setImages((current) => [...current, ...prepared].slice(0, MAX_IMAGES));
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
        setToken(null);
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
      if (moves(filePaths.length, fileIndex, setFileIndex)) return;
      if (picks) {
        event.preventDefault();
        choose(`@${filePaths[Math.min(fileIndex, filePaths.length - 1)]} `);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setToken(null);
        return;
      }
    }
    if (event.key === "Enter" && !event.shiftKey && !isComposingKey(event)) {
      event.preventDefault();
      void send();
    }
  };

  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(event.clipboardData.items)
      .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
      .map((item) => item.getAsFile())
      .filter((file): file is File => file !== null);
    if (!files.length) return;
    event.preventDefault();
    void addFiles(files);
  };

  const drop = (event: DragEvent) => {
    const files = Array.from(event.dataTransfer.files);
    if (!files.some((file) => file.type.startsWith("image/"))) return;
    event.preventDefault();
    void addFiles(files);
  };

  return (
    <div className="border-t border-border bg-surface p-2" onDragOver={(event) => event.preventDefault()} onDrop={drop}>
      {usable && !busy && !text.trim() && (
        <div className="mb-1.5 flex flex-wrap gap-1">
          {suggestions(activeFile).map((chip) => (
            <button
              key={chip.label}
              type="button"
              onClick={() => {
                setText(chip.request);
                box.current?.focus();
              }}
              className="max-w-full truncate rounded-full border border-border px-2 py-0.5 text-[11px] text-muted hover:border-accent hover:text-fg"
            >
              {chip.label}
            </button>
          ))}
        </div>
      )}
      {(activeFile || skills.claudeMdPath) && (
        <div className="mb-1.5 flex flex-wrap gap-1">
          {/* The open file first, then the rules file. */}
          {activeFile && (
            <button
              type="button"
              onClick={() => setAttachFile((value) => !value)}
              title={attachFile ? "Đang tự đính kèm file đang mở cho AI (bấm để tắt)" : "Bấm để tự đính kèm file đang mở cho AI"}
              className={cx(
                "inline-flex max-w-full items-center gap-1 rounded border px-1.5 py-0.5 text-[11px]",
                attachFile ? "border-accent/40 bg-accent-soft text-accent" : "border-border text-faint line-through",
              )}
            >
              <FileText size={11} aria-hidden />
              <span className="truncate font-mono">{activeFile}</span>
              <span>{attachFile ? "· đính kèm" : "· tắt"}</span>
            </button>
          )}
          {skills.claudeMdPath && (
            <button
              type="button"
              onClick={() => setRulesOn((value) => !value)}
              title={rulesOn ? `Tự nạp quy tắc từ ${skills.claudeMdPath} ở đầu phiên` : `Bấm để áp dụng ${skills.claudeMdPath}`}
              className={cx(
                "inline-flex max-w-full items-center gap-1 rounded border px-1.5 py-0.5 text-[11px]",
                rulesOn ? "border-accent/40 bg-accent-soft text-accent" : "border-border text-faint line-through",
              )}
            >
              <BookOpen size={11} aria-hidden />
              <span className="truncate font-mono">{skills.claudeMdPath}</span>
            </button>
          )}
        </div>
      )}
      {images.length > 0 && (
        <div className="mb-1.5 flex flex-wrap gap-1.5">
          {images.map((image, index) => (
            <div key={index} className="relative">
              <img
                alt="Đính kèm"
                src={`data:${image.mediaType};base64,${image.data}`}
                className="h-14 w-14 rounded border border-border object-cover"
              />
              <button
                type="button"
                title="Xóa ảnh"
                onClick={() => setImages((current) => current.filter((_, at) => at !== index))}
                className="absolute -right-1.5 -top-1.5 rounded-full border border-border bg-surface p-0.5 text-muted hover:text-danger"
              >
                <X size={10} aria-hidden />
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="relative">
      {token?.kind === "slash" && (
        <SlashPopup
          skills={skills.skills}
          rows={slashRows}
          query={token.query}
          selected={slashIndex}
          canCreateSample={skillsState === "ok" && !!root}
          onChoose={(skill) => choose(`/${skill.name} `)}
          onRescan={() => void reloadSkills()}
          onCreateSample={() => void createSample()}
        />
      )}
      {filesShown && <FilePopup paths={filePaths} selected={fileIndex} onChoose={(path) => choose(`@${path} `)} />}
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
      <div className="mt-1.5 flex flex-wrap items-center gap-1">
        {toolbar}
        {(
          [
            ["/", Slash, "Gọi skill / command trong dự án (.claude/skills, .claude/commands)", `Skill${skills.skills.length ? ` (${skills.skills.length})` : ""}`],
            ["@", AtSign, "Tham chiếu file trong dự án (@)", "File"],
          ] as const
        ).map(([sign, Icon, title, label]) => (
          <button
            key={sign}
            type="button"
            title={title}
            onClick={() => appendSign(sign)}
            className="inline-flex h-7 items-center gap-1 whitespace-nowrap rounded px-1.5 text-xs text-muted hover:bg-bg-subtle hover:text-fg"
          >
            <Icon size={13} aria-hidden />
            {label}
          </button>
        ))}
        <button
          type="button"
          title="Đính kèm / Dán ảnh (Ctrl+V)"
          disabled={images.length >= MAX_IMAGES}
          onClick={() => picker.current?.click()}
          className="inline-flex h-7 items-center gap-1 whitespace-nowrap rounded px-1.5 text-xs text-muted hover:bg-bg-subtle hover:text-fg disabled:opacity-50"
        >
          <ImagePlus size={13} aria-hidden />
          Ảnh
        </button>
        <input
          ref={picker}
          type="file"
          accept="image/png,image/jpeg,image/webp"
          multiple
          hidden
          data-testid="image-picker"
          onChange={(event) => {
            const files = Array.from(event.target.files ?? []);
            event.target.value = "";
            void addFiles(files);
          }}
        />
        {busy ? (
          <button
            type="button"
            title="Dừng"
            onClick={() => invokeCommand("buyer_interrupt").catch(() => {})}
            className="ml-auto inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-danger text-accent-fg hover:opacity-90"
          >
            <Square size={13} aria-hidden />
          </button>
        ) : (
          <button
            type="button"
            title="Gửi (Enter)"
            disabled={!canSend}
            onClick={() => void send()}
            className="ml-auto inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-accent text-accent-fg hover:bg-accent-hover disabled:opacity-50"
          >
            <ArrowUp size={15} aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}
