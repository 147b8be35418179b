import { ArrowDown, ArrowUp, Check, MessageSquare, Save, Search, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useLatest } from "../hooks/useLatest";
import { Button, cx, isComposingKey, Skeleton } from "../kit";
import { alertDialog, confirmDialog } from "../native/dialog";
import { errorText, invokeCommand } from "../native/invoke";
import { findHits, wrapIndex } from "./find";

export const LINE_HEIGHT = 20;
const PAD = 8;

export interface FileEditorProps {
  root: string;
  path: string;
  version: number;
  focusLine?: number;
  jumpKey?: number;
  // Whether the tab is the one shown; hidden editors keep their text but scroll nothing.
  active?: boolean;
  onAskAi: (path: string) => void;
  onDirtyChange?: (dirty: boolean) => void;
}

interface FileView {
  text?: string | null;
  reason?: string | null;
}

const toLineFeeds = (text: string) => text.replace(/\r\n?/g, "\n");

export const revealTop = (line: number) => Math.max(0, (line - 4) * LINE_HEIGHT);

// A plain-text editor over one project file. Nothing typed is lost: a read answering after the user started
// typing is dropped, a save marks as saved only the text it wrote, and a file changed on disk since it was loaded
// is replaced only after asking.
export function FileEditor({ root, path, version, focusLine, jumpKey, active = true, onAskAi, onDirtyChange }: FileEditorProps) {
  const [text, setText] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [flash, setFlash] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const [stepped, setStepped] = useState(false);
  const [highlight, setHighlight] = useState<number | null>(null);
  // Counts the texts read from disk: a focus line is revealed again when the file is (re)loaded, not on typing.
  const [loads, setLoads] = useState(0);

  // The latest values for answers that arrive later.
  const textRef = useRef<string | null>(null);
  const savedRef = useRef<string | null>(null);
  textRef.current = text;
  savedRef.current = saved;
  const savingRef = useRef(false);
  // The file's text on disk as last read or written, and whether it uses CR LF line ends.
  const onDisk = useRef<string | null>(null);
  const crlf = useRef(false);
  const reads = useLatest();
  const scroller = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const findInput = useRef<HTMLInputElement>(null);
  const caret = useRef<number | null>(null);

  const dirty = text !== null && text !== saved;
  const dirtyReport = useRef(onDirtyChange);
  dirtyReport.current = onDirtyChange;
  useEffect(() => dirtyReport.current?.(dirty), [dirty]);

  // Reads the file unless the buffer holds unsaved text; an answer is used only when it is the latest read and
  // the buffer is still clean.
  useEffect(() => {
    if (textRef.current !== null && textRef.current !== savedRef.current) return;
    const isLatest = reads.begin();
    const clean = () => isLatest() && (textRef.current === null || textRef.current === savedRef.current);
    invokeCommand<FileView>("project_read_file", { root, path }).then(
      (view) => {
        if (!clean()) return;
        if (typeof view?.text === "string") {
          // The text area holds line feeds only; a file written with CR LF is saved with CR LF again.
          crlf.current = view.text.includes("\r\n");
          onDisk.current = view.text;
          const lf = toLineFeeds(view.text);
          setText(lf);
          setSaved(lf);
          setMessage(null);
          setLoads((n) => n + 1);
        } else {
          setMessage(view?.reason || "Không hiển thị được.");
        }
      },
      (e) => {
        if (clean()) setMessage(errorText(e));
      },
    );
  }, [root, path, version, reads]);

  useEffect(() => {
    if (!flash) return;
    const t = window.setTimeout(() => setFlash(false), 1200);
    return () => window.clearTimeout(t);
  }, [flash]);

  const scrollToLine = useCallback((line: number, smooth: boolean) => {
    scroller.current?.scrollTo?.({ top: revealTop(line), behavior: smooth ? "smooth" : "auto" });
  }, []);

  // Reveals the tab's focus line whenever it or its jump key changes, the file is loaded, or the tab is shown again.
  useEffect(() => {
    if (focusLine === undefined || loads === 0 || !active) return;
    setHighlight(focusLine);
    scrollToLine(focusLine, true);
  }, [focusLine, jumpKey, loads, active, scrollToLine]);

  useLayoutEffect(() => {
    if (caret.current === null || !area.current) return;
    area.current.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  }, [text]);

  const save = async () => {
    if (savingRef.current || text === null || text === saved) return;
    const typed = text;
    const content = crlf.current ? typed.replace(/\n/g, "\r\n") : typed;
    savingRef.current = true;
    setSaving(true);
    try {
      // The agent edits the same files: replacing a file that changed since it was loaded asks first.
      let now: FileView | null = null;
      try {
        now = await invokeCommand<FileView>("project_read_file", { root, path });
      } catch {
        now = null; // the write below reports what is wrong
      }
      if (now && now.text !== onDisk.current) {
        const replace = await confirmDialog(
          `File "${path}" đã thay đổi trên đĩa (có thể do AI) từ lúc bạn mở. Ghi đè bằng nội dung của bạn?`,
        );
        if (!replace) return;
      }
      await invokeCommand("project_write_file", { root, path, content });
      onDisk.current = content;
      setSaved(typed);
      setFlash(true);
    } catch (e) {
      alertDialog(errorText(e));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const hits = useMemo(() => (findOpen && text !== null ? findHits(text, query) : []), [findOpen, text, query]);
  const lines = useMemo(() => (text === null ? [] : text.split("\n")), [text]);
  const lineCount = lines.length;
  const longest = useMemo(() => lines.reduce((m, l) => Math.max(m, l.length), 0), [lines]);
  const numbers = useMemo(() => Array.from({ length: lineCount }, (_, i) => i + 1).join("\n"), [lineCount]);

  const goTo = (i: number) => {
    if (hits.length === 0) return;
    const at = wrapIndex(i, hits.length);
    const hit = hits[at];
    setIndex(at);
    setStepped(true);
    setHighlight(hit.line);
    scrollToLine(hit.line, true);
    area.current?.focus({ preventScroll: true });
    area.current?.setSelectionRange(hit.start, hit.end);
  };

  const openFind = () => {
    setFindOpen(true);
    window.setTimeout(() => findInput.current?.focus(), 0);
  };

  const onEditorKey = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "f") {
      e.preventDefault();
      openFind();
    }
  };

  const onTextKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      void save();
      return;
    }
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey && text !== null) {
      e.preventDefault();
      const el = e.currentTarget;
      const start = el.selectionStart;
      const end = el.selectionEnd;
      caret.current = start + 2;
      setText(text.slice(0, start) + "  " + text.slice(end));
    }
  };

  const onFindKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposingKey(e)) return;
    if (e.key === "Enter") {
      e.preventDefault();
      if (e.shiftKey) goTo(index - 1);
      else goTo(stepped ? index + 1 : index);
    } else if (e.key === "Escape") {
      e.preventDefault();
      setFindOpen(false);
      area.current?.focus();
    }
  };

  const body = () => {
    if (message !== null) {
      // A refusal may quote a long path: it wraps anywhere, within the editor's width.
      return (
        <div className="flex min-w-0 flex-1 items-center justify-center p-6 text-sm text-muted">
          <p className="max-w-full text-center [overflow-wrap:anywhere] whitespace-pre-wrap">{message}</p>
        </div>
      );
    }
    if (text === null) {
      return (
        <div className="flex flex-col gap-2 p-4">
          <Skeleton className="h-4 w-1/2" />
          <Skeleton className="h-4 w-3/4" />
          <Skeleton className="h-4 w-2/3" />
        </div>
      );
    }
    const height = lineCount * LINE_HEIGHT + 2 * PAD;
    // The text area starts at the left edge of the scrolled content, under the line numbers (which stay in view),
    // and is as wide as its longest line: one scroll area for both directions, and focusing the text never
    // scrolls the numbers away.
    const gutter = `calc(${String(lineCount).length}ch + 25px)`;
    return (
      <div ref={scroller} className="relative min-h-0 flex-1 overflow-auto" data-testid="editor-scroll">
        <div
          className="relative flex font-mono text-[13px]"
          style={{ height, width: `max(100%, 600px, calc(${longest + 4}ch + ${String(lineCount).length}ch + 49px))` }}
        >
          {highlight !== null && highlight >= 1 && highlight <= lineCount && (
            <div
              aria-hidden
              data-testid="line-highlight"
              className="pointer-events-none absolute inset-x-0 h-5 bg-accent-soft"
              style={{ top: (highlight - 1) * LINE_HEIGHT + PAD }}
            />
          )}
          <pre
            aria-hidden
            className="sticky left-0 z-10 m-0 shrink-0 border-r border-border bg-surface px-3 py-2 text-right font-mono text-[13px] leading-5 text-faint select-none"
            style={{ width: gutter }}
          >
            {numbers}
          </pre>
          <textarea
            ref={area}
            aria-label={path}
            value={text}
            wrap="off"
            spellCheck={false}
            autoCapitalize="off"
            autoComplete="off"
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onTextKey}
            className="relative min-w-0 flex-1 resize-none overflow-hidden border-0 bg-transparent py-2 pr-3 font-mono text-[13px] leading-5 whitespace-pre text-fg outline-none"
            style={{ height, marginLeft: `calc(-1 * ${gutter})`, paddingLeft: `calc(${gutter} + 12px)` }}
          />
        </div>
      </div>
    );
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-surface" onKeyDown={onEditorKey}>
      <div className="@container flex h-10 shrink-0 items-center gap-2 border-b border-border px-3 text-xs">
        <span className="min-w-0 truncate font-mono text-fg" title={path}>
          {path}
        </span>
        {text !== null && <span className="shrink-0 text-faint">· {lineCount} dòng</span>}
        {dirty && <span className="shrink-0 font-medium text-warning">● chưa lưu</span>}
        {flash && !dirty && (
          <span className="inline-flex shrink-0 items-center gap-1 font-medium text-success">
            <Check size={13} />
            Đã lưu
          </span>
        )}
        <span className="min-w-0 flex-1" />
        {/* In a narrow centre the two secondary buttons keep their icon and name, without the visible label. */}
        <Button
          size="sm"
          variant="ghost"
          className="shrink-0 px-2"
          title="Hỏi AI file này"
          aria-label="Hỏi AI file này"
          leftIcon={<MessageSquare size={14} />}
          onClick={() => onAskAi(path)}
        >
          <span className="hidden @[46rem]:inline">Hỏi AI file này</span>
        </Button>
        <Button
          size="sm"
          variant="ghost"
          className="shrink-0 px-2"
          title="Tìm (Ctrl+F)"
          aria-label="Tìm (Ctrl+F)"
          leftIcon={<Search size={14} />}
          onClick={() => (findOpen ? setFindOpen(false) : openFind())}
        >
          <span className="hidden @[46rem]:inline">Tìm (Ctrl+F)</span>
        </Button>
        <Button size="sm" className="shrink-0" leftIcon={<Save size={14} />} disabled={!dirty} loading={saving} onClick={() => void save()}>
          Lưu (Ctrl+S)
        </Button>
      </div>
      {findOpen && (
        <div className="flex h-10 shrink-0 items-center gap-2 border-b border-border bg-bg-subtle px-3">
          <input
            ref={findInput}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setIndex(0);
              setStepped(false);
            }}
            onKeyDown={onFindKey}
            placeholder="Tìm trong file này… (Enter: tiếp theo)"
            aria-label="Tìm trong file này"
            className="h-7 w-72 rounded-sm border border-border bg-surface px-2 text-sm text-fg outline-none focus:border-accent"
          />
          {query.trim() !== "" && (
            <span className="min-w-12 text-xs text-muted tabular-nums" data-testid="find-counter">
              {hits.length === 0 ? 0 : wrapIndex(index, hits.length) + 1}/{hits.length}
            </span>
          )}
          <button type="button" title="Trước" aria-label="Trước" onClick={() => goTo(index - 1)} className={iconButton}>
            <ArrowUp size={14} />
          </button>
          <button
            type="button"
            title="Tiếp theo"
            aria-label="Tiếp theo"
            onClick={() => goTo(stepped ? index + 1 : index)}
            className={iconButton}
          >
            <ArrowDown size={14} />
          </button>
          <button
            type="button"
            title="Đóng"
            aria-label="Đóng tìm kiếm"
            onClick={() => setFindOpen(false)}
            className={iconButton}
          >
            <X size={14} />
          </button>
        </div>
      )}
      {body()}
    </div>
  );
}

const iconButton = cx("rounded-sm p-1 text-muted hover:bg-border hover:text-fg");
