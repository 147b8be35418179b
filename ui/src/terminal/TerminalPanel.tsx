import { Eraser, Play, Sparkles, Square, X } from "lucide-react";
import {
  memo,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { Button, cx, isComposingKey } from "../kit";
import { blockRows, browseHistory, EXIT_STOPPED, lineBlocks, type TerminalLine } from "./history";
import { terminalStore } from "./terminalStore";

// The workspace's local terminal: bash command lines run in the project folder, free, without the remote AI.
export interface TerminalPanelProps {
  root: string;
  // The user asks the AI about the last command and its output.
  onAskAi: (command: string, output: string) => void;
  onClose: () => void;
}

const TITLE = "Terminal (chạy tại máy · 0đ)";
// The output's row height (leading-5), and how many blocks at the end are always laid out.
const ROW_PX = 20;
const EAGER_BLOCKS = 3;
// Blocks of less text are always laid out: ordinary output costs little, and only what is laid out has a text to
// read back (innerText) and a height of its own.
const LAZY_BLOCK_CHARS = 1024;
const QUICK = ["git status", "pnpm build", "npm test", "dotnet test"];

// The panel's parts change apart: a key in the command line draws the command line alone, and output that arrives
// draws the output alone (the header follows the run's state). Typing never lays the output out again.
export function TerminalPanel({ root, onAskAi, onClose }: TerminalPanelProps) {
  const subscribe = useCallback((watch: () => void) => terminalStore.subscribe(root, watch), [root]);
  const term = useSyncExternalStore(subscribe, () => terminalStore.get(root));
  // The command line's own start: a quick command clears what was typed, as a typed one does.
  const commandLine = useRef<((text: string) => void) | null>(null);
  const run = (text: string) => commandLine.current?.(text);

  const showAsk = term.lastCommand !== null && term.lines.length > 1;
  // A command the user stopped did not fail: its output is offered as it is.
  const failed = term.exitCode !== null && term.exitCode !== 0 && term.exitCode !== EXIT_STOPPED;
  const askLabel = failed ? "Gửi lỗi cho AI sửa" : "Gửi kết quả cho AI";

  return (
    <section aria-label="Terminal" className="flex h-56 shrink-0 flex-col border-t border-border bg-surface">
      {/* One line whatever the pane's width: the actions stay whole ("Xóa" as an icon named by its title in a narrow
          pane, the AI button too in a very narrow one), the quick commands scroll sideways in the room left (fading
          out at its edge), and the title is cut last. */}
      <header className="@container flex h-9 shrink-0 items-center gap-2 border-b border-border px-3">
        <h2 className="min-w-0 truncate text-xs font-semibold text-fg" title={TITLE}>
          {TITLE}
        </h2>
        <div
          role="group"
          aria-label="Lệnh nhanh"
          className="flex min-w-0 flex-1 items-center gap-1.5 overflow-x-auto pr-6 [mask-image:linear-gradient(to_right,black_calc(100%-1.5rem),transparent)] [scrollbar-width:none]"
        >
          {QUICK.map((q) => (
            <button
              key={q}
              type="button"
              disabled={term.running}
              onClick={() => run(q)}
              className="shrink-0 rounded border border-border bg-bg-subtle px-2 py-0.5 font-mono text-[11px] whitespace-nowrap text-muted hover:text-fg disabled:opacity-50"
            >
              {q}
            </button>
          ))}
        </div>
        <div className="flex shrink-0 items-center gap-1">
          {showAsk && (
            <Button
              size="sm"
              variant={failed ? "primary" : "ghost"}
              className="h-7 px-2"
              title={askLabel}
              aria-label={askLabel}
              leftIcon={<Sparkles size={14} aria-hidden />}
              onClick={() => onAskAi(term.lastCommand ?? "", term.lines.map((l) => l.text).join("\n"))}
            >
              <span className="hidden @[32rem]:inline">{askLabel}</span>
            </Button>
          )}
          <Button
            size="sm"
            variant="ghost"
            className="h-7 px-2"
            title="Xóa"
            aria-label="Xóa"
            leftIcon={<Eraser size={14} aria-hidden />}
            onClick={() => terminalStore.clear(root)}
          >
            <span className="hidden @[50rem]:inline">Xóa</span>
          </Button>
          <button
            type="button"
            title="Đóng Terminal"
            aria-label="Đóng Terminal"
            onClick={onClose}
            className="rounded p-1 text-muted hover:bg-bg-subtle hover:text-fg"
          >
            <X size={15} aria-hidden />
          </button>
        </div>
      </header>
      <TerminalOutput lines={term.lines} />
      <CommandLine root={root} running={term.running} history={term.history} start={commandLine} />
    </section>
  );
}

interface CommandLineProps {
  root: string;
  running: boolean;
  history: string[];
  // Where the panel finds this line's start, for the quick commands.
  start: RefObject<((text: string) => void) | null>;
}

const CommandLine = memo(function CommandLine({ root, running, history, start }: CommandLineProps) {
  const [input, setInput] = useState("");
  const [position, setPosition] = useState(-1);

  const run = (text: string) => {
    if (text.trim() === "" || running) return;
    setInput("");
    setPosition(-1);
    void terminalStore.run(root, text);
  };
  useLayoutEffect(() => {
    start.current = run;
  });

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposingKey(e)) return;
    if (e.key === "Enter") {
      e.preventDefault();
      run(input);
      return;
    }
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    const step = browseHistory(history, position, e.key === "ArrowUp" ? "up" : "down");
    if (!step) return;
    e.preventDefault();
    setPosition(step.position);
    setInput(step.text);
  };

  return (
    <div className="flex h-10 shrink-0 items-center gap-2 border-t border-border px-3">
      <span aria-hidden className="font-mono text-sm font-bold text-accent">
        &gt;
      </span>
      <input
        aria-label="Lệnh"
        value={input}
        disabled={running}
        spellCheck={false}
        autoComplete="off"
        placeholder={running ? "Đang chạy lệnh…" : "Nhập lệnh và nhấn Enter (↑/↓ xem lịch sử)…"}
        onChange={(e) => {
          setInput(e.target.value);
        }}
        onKeyDown={onKey}
        className="h-7 min-w-0 flex-1 bg-transparent font-mono text-sm text-fg outline-none placeholder:font-sans placeholder:text-faint disabled:opacity-60"
      />
      {running ? (
        <Button
          size="sm"
          variant="danger"
          className="h-7"
          leftIcon={<Square size={12} aria-hidden />}
          onClick={() => void terminalStore.stop(root)}
        >
          Dừng
        </Button>
      ) : (
        <Button
          size="sm"
          className="h-7"
          disabled={input.trim() === ""}
          leftIcon={<Play size={12} aria-hidden />}
          onClick={() => run(input)}
        >
          Chạy
        </Button>
      )}
    </div>
  );
});

// The output, drawn again only when its lines change.
const TerminalOutput = memo(function TerminalOutput({ lines }: { lines: TerminalLine[] }) {
  const body = useRef<HTMLDivElement>(null);
  const blocks = useMemo(() => lineBlocks(lines), [lines]);
  // Characters in a row of the output, for the height a block is given until it is laid out.
  const rowChars = useRef(120);
  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    if (blocks.length > EAGER_BLOCKS) {
      const style = getComputedStyle(el);
      const width = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      // A monospace character is about 0.6 em wide.
      rowChars.current = Math.max(1, Math.floor(width / (parseFloat(style.fontSize) * 0.6)));
    }
  }, [blocks]);

  return (
    <div
      ref={body}
      role="log"
      aria-label="Kết quả lệnh"
      className="selectable min-h-0 flex-1 overflow-auto bg-bg px-3 py-2 font-mono text-xs leading-5"
    >
      {lines.length === 0 ? (
        <p className="text-faint">
          Nhập lệnh bash bất kỳ (vd: npm run dev, pnpm build, pytest, dotnet test) để chạy miễn phí trên máy bạn…
        </p>
      ) : (
        blocks.map((b, i) => (
          <div
            key={b.key}
            data-part={b.part ? "" : undefined}
            // Large blocks out of view are not laid out (the last ones always are, so that the view ends exactly
            // at the newest output): until then each holds the height its rows would take.
            style={
              i < blocks.length - EAGER_BLOCKS && b.text.length >= LAZY_BLOCK_CHARS
                ? {
                    contentVisibility: "auto",
                    containIntrinsicHeight: `auto ${blockRows(b.text, rowChars.current) * ROW_PX}px`,
                  }
                : undefined
            }
            className={cx(
              "whitespace-pre-wrap break-all",
              b.stream === "stderr" && "text-danger",
              b.stream === "meta" && "font-bold text-accent",
              b.stream === "stdout" && "text-fg",
            )}
          >
            {b.text}
          </div>
        ))
      )}
    </div>
  );
});
