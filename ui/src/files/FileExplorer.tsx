import { ChevronDown, ChevronRight, File, FilePlus, FolderOpen, FolderPlus, Pencil, RefreshCw, Trash2 } from "lucide-react";
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { cx, holdComposingEnter } from "../kit";
import { alertDialog, confirmDialog, promptDialog } from "../native/dialog";
import { errorText, invokeCommand } from "../native/invoke";
import { folderName } from "../projects/store";
import { useLatest } from "../hooks/useLatest";
import { bool, list, str } from "../lib/read";
import {
  createViewport,
  cutBlocks,
  drawBlocks,
  FIRST,
  nearBlocks,
  nextBlocks,
  openBlocks,
  ROW_PX,
  sameSpan,
  type Blocks,
  type Clock,
  type Cut,
  type Placed,
  type Span,
  type Viewport,
} from "./blocks";

export interface DirEntry {
  name: string;
  path: string;
  dir: boolean;
  // False for a name that is not valid UTF-8: it is listed, but no command can act on it.
  operable: boolean;
}

// What the native side says of an entry it marks as not operable.
export const NOT_OPERABLE_TEXT = "Tên file không phải UTF-8 hợp lệ – không thể thao tác trên file này.";

export interface FileExplorerProps {
  root: string;
  version: number;
  onOpen: (path: string) => void;
  // A path was deleted: the workspace closes its tabs and those below it.
  onDeleted: (path: string) => void;
  // A path was renamed: the workspace moves its tabs and those below it.
  onRenamed: (from: string, to: string) => void;
  onRefresh: () => void;
  // The new file or folder being named: kept by the workspace while another activity is shown.
  draft?: NewEntryDraft | null;
  onDraft?: (draft: NewEntryDraft | null) => void;
}

// A new entry's form: what it creates and the name typed so far.
export interface NewEntryDraft {
  kind: "file" | "dir";
  name: string;
}

export function readEntries(answer: unknown): DirEntry[] {
  return list(answer, (e) =>
    typeof e.path === "string" ? { name: str(e.name, e.path), path: e.path, dir: bool(e.dir), operable: e.operable !== false } : null,
  );
}

interface NodeProps extends Omit<FileExplorerProps, "onRefresh" | "draft" | "onDraft"> {
  path: string;
  depth: number;
  onRefresh: () => void;
}

// One row. Its rename and delete buttons exist only while the pointer or the focus is on it, which keeps a folder
// of thousands of entries light.
const EntryRow = memo(function EntryRow({
  entry,
  depth,
  open,
  onToggle,
  ...rest
}: Omit<NodeProps, "path"> & { entry: DirEntry; open: boolean; onToggle: (path: string) => void }) {
  const [hot, setHot] = useState(false);
  const { root, onOpen, onDeleted, onRenamed, onRefresh } = rest;

  const rename = async () => {
    const answer = (await promptDialog(`Đổi tên "${entry.path}" thành:`, { defaultValue: entry.path }))?.trim();
    if (!answer || answer === entry.path) return;
    try {
      const to = await invokeCommand<string>("project_rename_entry", { root, from: entry.path, to: answer });
      onRenamed(entry.path, typeof to === "string" && to !== "" ? to : answer);
      onRefresh();
    } catch (e) {
      alertDialog(errorText(e));
    }
  };

  const remove = async () => {
    if (!(await confirmDialog(`Xóa ${entry.dir ? "thư mục" : "file"} "${entry.path}"?`))) return;
    try {
      await invokeCommand("project_delete_entry", { root, path: entry.path });
      onDeleted(entry.path);
      onRefresh();
    } catch (e) {
      alertDialog(errorText(e));
    }
  };

  const Chevron = open ? ChevronDown : ChevronRight;
  if (!entry.operable) {
    // Shown so that nothing in the folder is hidden, but neither opened, expanded, renamed nor deleted.
    return (
      <li className="pelko-tree-row">
        <div
          className="flex h-6 items-center gap-1 pr-1 text-[13px] text-faint"
          style={indent(depth)}
          title={NOT_OPERABLE_TEXT}
          aria-disabled="true"
        >
          {entry.dir ? <ChevronRight size={14} className="shrink-0" /> : <File size={13} className="ml-[1px] shrink-0" />}
          <span className="truncate">{entry.name}</span>
        </div>
      </li>
    );
  }
  return (
    <li className="pelko-tree-row">
      <div
        className="flex h-6 items-center pr-1 hover:bg-bg-subtle"
        style={indent(depth)}
        onMouseEnter={() => setHot(true)}
        onMouseLeave={() => setHot(false)}
        onFocus={() => setHot(true)}
        onBlur={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setHot(false);
        }}
      >
        <button
          type="button"
          onClick={() => (entry.dir ? onToggle(entry.path) : onOpen(entry.path))}
          aria-expanded={entry.dir ? open : undefined}
          className="flex min-w-0 flex-1 items-center gap-1 text-left text-[13px] text-fg"
        >
          {entry.dir ? (
            <Chevron size={14} className="shrink-0 text-faint" />
          ) : (
            <File size={13} className="ml-[1px] shrink-0 text-faint" />
          )}
          <span className="truncate">{entry.name}</span>
        </button>
        {hot && (
        <span className="flex shrink-0 items-center gap-0.5">
          <button type="button" title="Đổi tên" aria-label={`Đổi tên ${entry.path}`} onClick={() => void rename()} className={rowButton}>
            <Pencil size={12} />
          </button>
          <button
            type="button"
            title="Xóa"
            aria-label={`Xóa ${entry.path}`}
            onClick={() => void remove()}
            className={cx(rowButton, "hover:text-danger")}
          >
            <Trash2 size={12} />
          </button>
        </span>
        )}
      </div>
      {entry.dir && open && <FileTreeNode {...rest} path={entry.path} depth={depth + 1} />}
    </li>
  );
});

const rowButton = "rounded-sm p-1 text-faint hover:bg-border hover:text-fg";

// A row's indentation: 12 px a level, but never more than MAX_INDENT of the tree's width, so that a row however deep
// keeps room for its name, and a deep folder's refusal for its sentence.
export const MAX_INDENT = "40%";
export const indent = (depth: number) => ({ paddingLeft: `min(${8 + 12 * depth}px, ${MAX_INDENT})` });

// The page's own clock for the explorer's viewport.
const pageClock: Clock = {
  now: () => performance.now(),
  after(ms, fn) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  beforeFrame: (fn) => beforeFrame(fn),
};

const ViewportContext = createContext<Viewport | null>(null);

// The scroller's viewport (blocks.ts), told of every scroll and every change of the scroller's size or the tree's.
// Where the engine lays nothing out (no ResizeObserver), there is none and every block is drawn.
function useViewport(scroller: RefObject<HTMLElement | null>): Viewport | null {
  const [viewport, setViewport] = useState<Viewport | null>(null);
  useEffect(() => {
    const element = scroller.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const trees = new ResizeObserver(() => signals.treeChanged());
    const { viewport: made, signals } = createViewport(element, pageClock, {
      watch: (watched) => trees.observe(watched),
      unwatch: (watched) => trees.unobserve(watched),
    });
    element.addEventListener("scroll", signals.moved, { passive: true });
    const size = new ResizeObserver(signals.moved);
    size.observe(element);
    setViewport(made);
    return () => {
      element.removeEventListener("scroll", signals.moved);
      size.disconnect();
      trees.disconnect();
      signals.stop();
    };
  }, [scroller]);
  return viewport;
}

// Keeps the row under the pointer where it is while the tree changes above it (a large folder filling, a folder
// above opened or listed again): the scroller moves by as much as the row did, before the page is drawn again. A
// click aimed at a row so never lands on another that took its place between the aim and the press. The row is the
// tree's item under the pointer, found again whenever the pointer moves or the tree scrolls. Where the tree ends too
// soon below the row for the scroller to move that far, `spacer` (an empty box after the tree) grows by what is
// missing, until the pointer leaves. `keep` is called after every change of the tree's rows (a layout effect, before
// the page is drawn).
const PointerRowContext = createContext<() => void>(() => {});

function usePointerRow(scroller: RefObject<HTMLElement | null>): {
  keep: () => void;
  spacer: RefObject<HTMLDivElement | null>;
} {
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const row = useRef<{ item: Element; top: number } | null>(null);
  const spacer = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const find = () => {
      const at = pointer.current;
      const hit = at && typeof document.elementFromPoint === "function" ? document.elementFromPoint(at.x, at.y) : null;
      const item = hit?.closest("li");
      row.current = item && element.contains(item) ? { item, top: item.getBoundingClientRect().top } : null;
    };
    const moved = (e: MouseEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      find();
    };
    const left = () => {
      pointer.current = null;
      row.current = null;
      if (spacer.current) spacer.current.style.height = "";
    };
    element.addEventListener("mousemove", moved, { passive: true });
    element.addEventListener("mouseleave", left);
    element.addEventListener("scroll", find, { passive: true });
    return () => {
      element.removeEventListener("mousemove", moved);
      element.removeEventListener("mouseleave", left);
      element.removeEventListener("scroll", find);
    };
  }, [scroller]);
  const keep = useCallback(() => {
    const held = row.current;
    const element = scroller.current;
    if (!held || !element) return;
    if (!held.item.isConnected) {
      row.current = null;
      return;
    }
    const top = held.item.getBoundingClientRect().top;
    if (top === held.top) return;
    const want = element.scrollTop + top - held.top;
    const short = want - (element.scrollHeight - element.clientHeight);
    if (short > 0 && spacer.current)
      spacer.current.style.height = `${(parseFloat(spacer.current.style.height) || 0) + short}px`;
    element.scrollTop = want;
    held.top = held.item.getBoundingClientRect().top;
  }, [scroller]);
  return { keep, spacer };
}

// Where the list's children are, for nearBlocks: each says which blocks it holds (`data-from`, `data-to`).
function placedChildren(list: Element): Placed[] {
  return [...list.children].map((child) => {
    const box = child.getBoundingClientRect();
    const from = Number((child as HTMLElement).dataset.from);
    const to = Number((child as HTMLElement).dataset.to);
    return { top: box.top, bottom: box.bottom, blocks: Number.isInteger(from) && Number.isInteger(to) ? { from, to } : null };
  });
}

interface RowsProps extends NodeProps {
  entries: DirEntry[];
  open: ReadonlySet<string>;
  onToggle: (path: string) => void;
}

function Rows({ entries, open, onToggle, ...props }: RowsProps) {
  return entries.map((e) => (
    <EntryRow key={e.path} {...props} entry={e} depth={props.depth} open={open.has(e.path)} onToggle={onToggle} />
  ));
}

// One block of a large folder, drawn. A block whose entries and open folders are unchanged is not drawn again while
// the rest of a large folder arrives.
const Block = memo(function Block({ index, ...rest }: RowsProps & { index: number }) {
  return (
    <li role="none" data-from={index} data-to={index}>
      <ul role="none">
        <Rows {...rest} />
      </ul>
    </li>
  );
});

// The folder's entries in blocks (blocks.ts' cutBlocks), cut again only where the list grew.
function useBlocks(entries: DirEntry[] | null, count: number): Blocks<DirEntry> {
  const last = useRef<Cut<DirEntry> | null>(null);
  return useMemo(() => {
    last.current = entries ? cutBlocks(last.current, entries, (e) => (e.dir ? e.path : null)) : null;
    return last.current ?? { blocks: [], folders: new Map<string, number>() };
    // `count` is how far a list that grows in place has grown.
  }, [entries, count]);
}

// Runs `fn` before the next frame is drawn (at once where the engine draws no frames).
const beforeFrame = (fn: () => void): (() => void) => {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 0);
  return () => clearTimeout(id);
};

// One folder level: listed when shown and again whenever the workspace's version counter changes.
function FileTreeNode(props: NodeProps) {
  const { root, path, depth, version } = props;
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  // Why the folder could not be listed: shown in its place, never as an empty folder.
  const [failure, setFailure] = useState<string | null>(null);
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set());
  const latest = useLatest();
  const [count, setCount] = useState(0);
  const { blocks, folders } = useBlocks(entries, count);
  const viewport = useContext(ViewportContext);
  const keepPointerRow = useContext(PointerRowContext);
  // Every change of this level's rows: the row under the pointer stays where it is.
  useLayoutEffect(keepPointerRow);
  const [list, setList] = useState<HTMLUListElement | null>(null);
  const [near, setNear] = useState<Span>(FIRST);
  const drawn = useRef<Span>(FIRST);
  const large = blocks.length > 1;

  useEffect(() => {
    // A large folder comes in parts: the rows shown grow as they arrive (once per frame at most), and the window
    // answers clicks in between.
    // The parts are gathered in one list that grows in place (no copy of the whole per part).
    const isLatest = latest.begin();
    let arrived: DirEntry[] | null = null;
    let pending: (() => void) | null = null;
    const onPart = (items: unknown[]) => {
      if (!isLatest()) return;
      arrived ??= [];
      for (const entry of readEntries(items)) arrived.push(entry);
      pending ??= beforeFrame(() => {
        pending = null;
        if (isLatest() && arrived) {
          setEntries(arrived);
          setCount(arrived.length);
        }
      });
    };
    invokeCommand("project_list_dir", { root, path }, { onPart }).then(
      (answer) => {
        pending?.();
        pending = null;
        if (!isLatest()) return;
        setFailure(null);
        const whole = arrived ?? readEntries(answer);
        setEntries(whole);
        setCount(whole.length);
      },
      (e) => {
        pending?.();
        pending = null;
        if (!isLatest()) return;
        setFailure(errorText(e));
        setEntries([]);
      },
    );
    return () => pending?.();
  }, [root, path, version, latest]);

  // The whole tree's height changes whenever anything in it opens, closes or fills: the large folders then look
  // again at which of their blocks are near the view.
  useEffect(() => {
    if (!viewport || !list || depth !== 0) return;
    return viewport.watch(list);
  }, [viewport, list, depth]);
  useEffect(() => {
    if (!viewport || !list || !large) return;
    return viewport.follow(() => {
      const view = viewport.scroller.getBoundingClientRect();
      const { seen, near } = nearBlocks(placedChildren(list), view);
      const next = nextBlocks(drawn.current, seen, near);
      if (!sameSpan(next, drawn.current)) setNear((drawn.current = next));
      return !sameSpan(next, near);
    });
  }, [viewport, list, large]);

  const onToggle = useCallback(
    (dir: string) =>
      setOpen((was) => {
        const next = new Set(was);
        if (!next.delete(dir)) next.add(dir);
        return next;
      }),
    [],
  );

  if (entries === null) {
    return <div className="h-6 text-[13px] text-faint" style={indent(depth)}>…</div>;
  }
  if (failure !== null) {
    return (
      <p
        role="alert"
        className="py-1 pr-3 text-xs text-danger [overflow-wrap:anywhere] whitespace-pre-wrap"
        style={indent(depth)}
      >
        Không đọc được thư mục: {failure}
      </p>
    );
  }
  if (entries.length === 0 && depth === 0) return <p className="px-3 py-2 text-[13px] text-muted">Thư mục trống.</p>;
  const rows = { ...props, open, onToggle };
  return (
    <ul ref={setList} role={depth === 0 ? "tree" : "group"}>
      {large ? drawnBlocks(blocks, viewport ? near : null, openBlocks(open, folders), rows) : <Rows {...rows} entries={entries} />}
    </ul>
  );
}

// A large folder's children as blocks.ts' drawBlocks plans them: blocks as rows, boxes as one empty item each.
function drawnBlocks(
  blocks: DirEntry[][],
  near: Span | null,
  held: Set<number>,
  rows: Omit<RowsProps, "entries">,
): ReactNode[] {
  return drawBlocks(
    blocks.map((b) => b.length),
    near,
    held,
  ).map((d) =>
    d.kind === "block" ? (
      <Block key={d.index} {...rows} entries={blocks[d.index]} index={d.index} />
    ) : (
      <li key={`box-${d.from}`} role="none" data-from={d.from} data-to={d.to} style={{ height: d.rows * ROW_PX }} />
    ),
  );
}

function NewEntryForm({
  root,
  isDir,
  name,
  onName,
  onDone,
  onCancel,
}: {
  root: string;
  isDir: boolean;
  name: string;
  onName: (name: string) => void;
  onDone: (path: string) => void;
  onCancel: () => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    const path = name.trim();
    if (!path || busy) return;
    setBusy(true);
    try {
      const created = await invokeCommand<string>("project_create_entry", { root, path, isDir });
      onDone(typeof created === "string" && created !== "" ? created : path);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form onSubmit={submit} onKeyDown={holdComposingEnter} className="border-b border-border px-2 py-2">
      <input
        autoFocus
        value={name}
        onChange={(e) => onName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            onCancel();
          }
        }}
        placeholder={isDir ? "vd: src/utils (Enter tạo)" : "vd: src/newFile.ts (Enter tạo)"}
        aria-label={isDir ? "Tên thư mục mới" : "Tên file mới"}
        className="h-7 w-full rounded-sm border border-border bg-surface px-2 font-mono text-xs text-fg outline-none focus:border-accent"
      />
      {error && <p className="mt-1 text-xs text-danger">{error}</p>}
      <div className="mt-1.5 flex justify-end gap-1.5">
        <button type="button" onClick={onCancel} className="rounded-sm px-2 py-0.5 text-xs text-muted hover:bg-bg-subtle">
          Hủy
        </button>
        <button type="submit" disabled={busy} className="rounded-sm bg-accent px-2 py-0.5 text-xs text-accent-fg hover:bg-accent-hover">
          Tạo
        </button>
      </div>
    </form>
  );
}

// The project's file tree with create, rename, delete and reveal.
export function FileExplorer({ draft, onDraft, ...props }: FileExplorerProps) {
  const { root, onOpen, onRefresh } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const viewport = useViewport(scroller);
  const pointerRow = usePointerRow(scroller);
  const [own, setOwn] = useState<NewEntryDraft | null>(null);
  const form = draft === undefined ? own : draft;
  const setForm = onDraft ?? setOwn;
  // Opening the other kind's form starts it empty; opening the same kind again keeps what was typed.
  const openForm = (kind: NewEntryDraft["kind"]) => setForm(form?.kind === kind ? form : { kind, name: "" });

  const reveal = () => {
    invokeCommand("project_reveal", { root }).catch((e) => alertDialog(errorText(e)));
  };

  const head = (title: string, Icon: typeof FilePlus, onClick: () => void) => (
    <button type="button" title={title} aria-label={title} onClick={onClick} className={rowButton}>
      <Icon size={15} />
    </button>
  );

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-9 shrink-0 items-center gap-1 border-b border-border pr-1.5 pl-3">
        <span className="flex-1 truncate text-xs font-semibold tracking-wide text-muted uppercase">{folderName(root)}</span>
        {head("Tạo file mới", FilePlus, () => openForm("file"))}
        {head("Tạo thư mục mới", FolderPlus, () => openForm("dir"))}
        {head("Làm mới", RefreshCw, onRefresh)}
        {head("Mở trong trình quản lý tệp", FolderOpen, reveal)}
      </div>
      {form && (
        <NewEntryForm
          key={form.kind}
          root={root}
          isDir={form.kind === "dir"}
          name={form.name}
          onName={(name) => setForm({ kind: form.kind, name })}
          onCancel={() => setForm(null)}
          onDone={(path) => {
            setForm(null);
            onRefresh();
            if (form.kind === "file") onOpen(path);
          }}
        />
      )}
      {/* The engine's own scroll anchoring is off: the row under the pointer is what the tree keeps in place. */}
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto py-1 [overflow-anchor:none]">
        <ViewportContext.Provider value={viewport}>
          <PointerRowContext.Provider value={pointerRow.keep}>
            <FileTreeNode {...props} path="" depth={0} />
          </PointerRowContext.Provider>
        </ViewportContext.Provider>
        <div ref={pointerRow.spacer} aria-hidden="true" />
      </div>
    </div>
  );
}
