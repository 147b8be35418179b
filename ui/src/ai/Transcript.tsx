import { ChevronDown, ChevronRight, FileText } from "lucide-react";
import { memo, startTransition, useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Callout, cx, ErrorBoundary, Spinner } from "../kit";
import { scrollParent } from "../kit/markdown/window";
import { AgentMarkdown } from "./AgentMarkdown";
import { CopyButton } from "./CopyButton";
import { ProjectRoot, projectPath } from "./projectPath";
import type { ChatItem } from "./types";
import { toolFailureText } from "./toolFailures";
import { FILE_TOOLS, toolDetail, toolLabel } from "./vocab";

export interface TranscriptActions {
  onOpenFile: (path: string, line?: number) => void;
  onOpenDiff?: (path: string, checkpoint?: string) => void;
}

const DIFF_TOOLS = new Set(["write_file", "edit_file", "delete_path"]);

function UserItem({ item }: { item: Extract<ChatItem, { kind: "user" }> }) {
  return (
    <div className="ml-8 rounded-lg bg-accent-soft px-3 py-2 text-sm text-fg">
      {item.images && item.images.length > 0 && (
        <div className="mb-1.5 flex flex-wrap gap-1.5">
          {item.images.map((image, index) => (
            <img
              key={index}
              alt="Ảnh đính kèm"
              src={`data:${image.mediaType};base64,${image.data}`}
              className="h-16 w-16 rounded border border-border object-cover"
            />
          ))}
        </div>
      )}
      <p className="whitespace-pre-wrap break-words select-text">{item.text}</p>
    </div>
  );
}

// The caret while the answer streams and the copy button once it is complete share one trailing box, always there:
// the page's `:last-child` rules make WebKit style and lay out again the whole subtree of an element that becomes or
// stops being its parent's last child, so the answer's text never changes place among its siblings when it ends.
function AssistantItem({ item, onOpenFile }: { item: Extract<ChatItem, { kind: "assistant" }>; onOpenFile: (path: string) => void }) {
  return (
    <div className="group/answer relative text-sm leading-relaxed text-fg select-text">
      <AgentMarkdown text={item.text} streaming={item.streaming} onOpenFile={onOpenFile} />
      <div>
        {item.streaming ? (
          <span aria-hidden className="ml-0.5 inline-block h-4 w-1.5 animate-pulse bg-accent align-middle" />
        ) : (
          <div className="absolute -top-1 right-0 opacity-0 transition-opacity group-hover/answer:opacity-100 focus-within:opacity-100">
            <CopyButton text={item.text} />
          </div>
        )}
      </div>
    </div>
  );
}

function ToolItem({
  item,
  actions,
  readOnly,
}: {
  item: Extract<ChatItem, { kind: "tool" }>;
  actions: TranscriptActions;
  readOnly: boolean;
}) {
  const [open, setOpen] = useState(false);
  const detail = toolDetail(item.args);
  // A failure the workspace named is shown in the user's words, in place of the text meant for the agent.
  const reason = item.status === "failed" ? toolFailureText(item.summary ?? "") : null;
  const text = item.output.length ? item.output.join("\n") : reason !== null ? "" : (item.summary ?? "");
  // Only a path inside the project opens the editor or a diff.
  const root = useContext(ProjectRoot);
  const path = typeof item.args.path === "string" ? projectPath(root, item.args.path) : null;
  const isFileTool = FILE_TOOLS.has(item.tool);
  const dot =
    item.status === "running" ? "bg-accent animate-pulse" : item.status === "done" ? "bg-success" : "bg-danger";

  const click = () => {
    // A failed call changed no file: there is no diff to open, nor a change to undo.
    if (item.status === "failed") {
      if (text) setOpen((value) => !value);
      return;
    }
    if (readOnly) {
      if (path && item.tool !== "run_command") return actions.onOpenFile(path);
    } else if (path && DIFF_TOOLS.has(item.tool) && actions.onOpenDiff) {
      return actions.onOpenDiff(path, item.checkpoint);
    } else if (path && item.tool === "read_file") {
      return actions.onOpenFile(path);
    }
    if (text) setOpen((value) => !value);
  };

  return (
    <div className="rounded-md border border-border bg-surface text-xs">
      <button
        type="button"
        onClick={click}
        aria-expanded={text && (!isFileTool || item.status === "failed") ? open : undefined}
        className="flex w-full min-w-0 items-center gap-2 px-2.5 py-1.5 text-left hover:bg-bg-subtle"
      >
        <span aria-hidden className={cx("h-2 w-2 shrink-0 rounded-full", dot)} />
        <span className="shrink-0 font-medium text-fg">{toolLabel(item.tool)}</span>
        {detail && <span className="min-w-0 truncate font-mono text-muted">{detail}</span>}
        <span className="ml-auto shrink-0 text-faint">
          {isFileTool && item.status !== "failed" ? (
            <FileText size={13} aria-hidden />
          ) : text ? (
            open ? (
              <ChevronDown size={13} aria-hidden />
            ) : (
              <ChevronRight size={13} aria-hidden />
            )
          ) : null}
        </span>
      </button>
      {reason !== null && <p className="border-t border-border px-2.5 py-1.5 break-words text-danger">{reason}</p>}
      {open && text && (
        <pre className="max-h-64 overflow-auto border-t border-border bg-bg-subtle px-2.5 py-2 font-mono text-[11px] leading-snug whitespace-pre-wrap break-all select-text">
          {text}
        </pre>
      )}
    </div>
  );
}

function ItemBody({
  item,
  actions,
  readOnly,
}: {
  item: ChatItem;
  actions: TranscriptActions;
  readOnly: boolean;
}) {
  switch (item.kind) {
    case "user":
      return <UserItem item={item} />;
    case "assistant":
      return <AssistantItem item={item} onOpenFile={actions.onOpenFile} />;
    case "tool":
      return <ToolItem item={item} actions={actions} readOnly={readOnly} />;
    case "notice":
      return <Callout tone={item.tone}>{item.text}</Callout>;
  }
}

// One transcript entry, failing alone. Memoised on the item itself: while an answer streams, only the streamed item
// changes identity, so the rest of the transcript is not rendered again.
export const TranscriptItem = memo(function TranscriptItem(props: {
  item: ChatItem;
  actions: TranscriptActions;
  readOnly: boolean;
}) {
  return (
    <ErrorBoundary label="Mục hội thoại" compact>
      <ItemBody {...props} />
    </ErrorBoundary>
  );
});

// How many items are rendered at first, and added each time the reader reaches the oldest rendered one: a long
// transcript is rendered a page at a time, so no single render holds the page up.
export const TRANSCRIPT_PAGE = 30;

export function TranscriptItems({
  items,
  actions,
  readOnly = false,
  busy = false,
}: {
  items: ChatItem[];
  actions: TranscriptActions;
  readOnly?: boolean;
  busy?: boolean;
}) {
  const [shown, setShown] = useState(TRANSCRIPT_PAGE);
  const first = Math.max(0, items.length - shown);
  const sentinel = useRef<HTMLDivElement>(null);
  // The distance from the scroller's end before older items were added, to keep the reader's place.
  const anchor = useRef<{ scroller: HTMLElement; fromEnd: number } | null>(null);

  useEffect(() => {
    const element = sentinel.current;
    if (first === 0 || !element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((entry) => entry.isIntersecting)) return;
      const scroller = scrollParent(element);
      if (scroller) anchor.current = { scroller, fromEnd: scroller.scrollHeight - scroller.scrollTop };
      startTransition(() => setShown((count) => count + TRANSCRIPT_PAGE));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [first]);

  useLayoutEffect(() => {
    const kept = anchor.current;
    if (!kept) return;
    anchor.current = null;
    kept.scroller.scrollTop = kept.scroller.scrollHeight - kept.fromEnd;
  }, [shown]);

  return (
    <div className="flex flex-col gap-3">
      {first > 0 && <div ref={sentinel} aria-hidden className="h-px" />}
      {items.slice(first).map((item) => (
        // The answer's copy button sits above its box: the entry's padding keeps it inside what the entry paints.
        <div key={item.id} className="pelko-transcript-entry -mt-1 pt-1">
          <TranscriptItem item={item} actions={actions} readOnly={readOnly} />
        </div>
      ))}
      {/* Always the last element, hidden while no turn runs: the entries never become or stop being the last (see
          the answer's trailing box). */}
      <div className="flex items-center gap-2 text-xs text-muted" role="status" hidden={!busy}>
        {busy && (
          <>
            <Spinner size={13} />
            AI đang làm việc…
          </>
        )}
      </div>
    </div>
  );
}

// A past conversation shown as it was: the same items, without the live behaviour.
export function ReadOnlyTranscript({ items, onOpenFile }: { items: ChatItem[]; onOpenFile: (path: string, line?: number) => void }) {
  if (!items.length) return <p className="p-4 text-center text-sm text-muted">Hội thoại trống.</p>;
  return <TranscriptItems items={items} actions={{ onOpenFile }} readOnly />;
}
