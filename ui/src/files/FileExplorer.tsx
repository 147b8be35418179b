import { ChevronDown, ChevronRight, File, FilePlus, FolderOpen, FolderPlus, Pencil, RefreshCw, Trash2 } from "lucide-react";
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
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
          style={{ paddingLeft: 8 + 12 * depth }}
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
        style={{ paddingLeft: 8 + 12 * depth }}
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

// A large folder is drawn in blocks of rows, and only the blocks near the visible part of the tree exist as rows
// (with those holding an open folder): each run of the others is one empty box of their height. So a folder of
// hundreds of thousands of entries, listed whole, costs the page a few dozen rows and a few boxes whatever its size,
// and scrolls through all of them.
const ROW_PX = 24;
export const BLOCK_ROWS = 25;
const BLOCK_PX = BLOCK_ROWS * ROW_PX;
// How far beyond the visible part of the tree blocks are drawn.
const NEAR_PX = 600;
// How often at most the large folders look again at where they are while the tree's height keeps changing.
const TREE_SETTLE_MS = 200;
// The time between two steps of drawing the blocks near the view.
const STEP_MS = 50;

const rowButton = "rounded-sm p-1 text-faint hover:bg-border hover:text-fg";

// Where the visible part of the explorer's scroller is, for the large folders: each follows it and is told, before
// the next frame, whenever it may have moved (a scroll, a change of the scroller's size or of the tree's height), and
// again STEP_MS later as long as it says it is not yet where it wants to be.
// Where the engine lays nothing out (no ResizeObserver), there is none and every block is drawn.
interface Viewport {
  scroller: HTMLElement;
  follow(moved: () => boolean): () => void;
  // Tells the followers whenever this element's size changes: the whole tree's list.
  watch(element: Element): () => void;
}
const ViewportContext = createContext<Viewport | null>(null);

function useViewport(scroller: RefObject<HTMLElement | null>): Viewport | null {
  const [viewport, setViewport] = useState<Viewport | null>(null);
  useEffect(() => {
    const element = scroller.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const followers = new Set<() => boolean>();
    let pending: (() => void) | null = null;
    const tell = () => {
      pending ??= beforeFrame(() => {
        pending = null;
        let again = false;
        for (const moved of [...followers]) again = moved() || again;
        // The blocks near the view but not in it come a step at a time, with room for the rest between.
        if (again) setTimeout(tell, STEP_MS);
      });
    };
    // The tree's height changes with every part of a large folder that arrives: the followers look at most every
    // TREE_SETTLE_MS then, where looking every frame would lay the page out once more each frame while it fills.
    let treeTold = Number.NEGATIVE_INFINITY;
    let treeTimer: ReturnType<typeof setTimeout> | null = null;
    const treeChanged = () => {
      treeTimer ??= setTimeout(
        () => {
          treeTimer = null;
          treeTold = performance.now();
          tell();
        },
        Math.max(0, treeTold + TREE_SETTLE_MS - performance.now()),
      );
    };
    element.addEventListener("scroll", tell, { passive: true });
    const size = new ResizeObserver(tell);
    size.observe(element);
    const trees = new ResizeObserver(treeChanged);
    setViewport({
      scroller: element,
      follow(moved) {
        followers.add(moved);
        tell();
        return () => void followers.delete(moved);
      },
      watch(watched) {
        trees.observe(watched);
        return () => trees.unobserve(watched);
      },
    });
    return () => {
      element.removeEventListener("scroll", tell);
      size.disconnect();
      trees.disconnect();
      pending?.();
      if (treeTimer !== null) clearTimeout(treeTimer);
    };
  }, [scroller]);
  return viewport;
}

// A run of a large folder's blocks: `from` to `to`, none when `to < from`.
export interface Span {
  from: number;
  to: number;
}
const NONE: Span = { from: 1, to: 0 };
// A folder is first drawn with its first block, so it never opens blank.
const FIRST: Span = { from: 0, to: 0 };
const isNone = (s: Span) => s.to < s.from;
const sameSpan = (a: Span, b: Span) => (isNone(a) && isNone(b)) || (a.from === b.from && a.to === b.to);

// The blocks of a large folder in the visible part of the scroller (`seen`) and within NEAR_PX of it (`near`),
// found from where the list's children are: each says which blocks it holds (`data-from`, `data-to`); a box's
// blocks are BLOCK_PX high each (only the folder's last block can be shorter, and it is a box's last).
function nearBlocks(list: Element, scroller: Element): { seen: Span; near: Span } {
  const view = scroller.getBoundingClientRect();
  const within = (top: number, bottom: number): Span => {
    let from = Number.POSITIVE_INFINITY;
    let to = -1;
    for (const child of list.children) {
      const box = child.getBoundingClientRect();
      if (box.bottom <= top || box.top >= bottom) continue;
      const first = Number((child as HTMLElement).dataset.from);
      const last = Number((child as HTMLElement).dataset.to);
      if (!Number.isInteger(first) || !Number.isInteger(last)) continue;
      from = Math.min(from, last, first + Math.max(0, Math.floor((top - box.top) / BLOCK_PX)));
      to = Math.max(to, Math.min(last, first + Math.floor((bottom - box.top) / BLOCK_PX)));
    }
    return to < 0 ? NONE : { from, to };
  };
  return { seen: within(view.top, view.bottom), near: within(view.top - NEAR_PX, view.bottom + NEAR_PX) };
}

// The blocks to draw next, from those drawn (`was`): every block seen at once, the others near the view one more at
// each end a step, so that no frame builds and lays out more rows than it must; blocks no longer near go at once.
export function nextBlocks(was: Span, seen: Span, near: Span): Span {
  if (isNone(near)) return NONE;
  if (isNone(seen)) return near;
  if (isNone(was) || was.to < seen.from || was.from > seen.to) return seen;
  const from = was.from > seen.from ? seen.from : Math.max(near.from, was.from - 1);
  const to = was.to < seen.to ? seen.to : Math.min(near.to, was.to + 1);
  return { from, to };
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

// The folder's entries in blocks of BLOCK_ROWS, and where each of its folders is. While a large folder arrives part
// by part its list only grows (in place; `count` says how far): the blocks already full are kept as they are, so
// their rows are not drawn again, and only the new entries are looked at.
interface Blocks {
  blocks: DirEntry[][];
  // Each folder's place in the list, by path: which block an open folder keeps drawn.
  folders: Map<string, number>;
}
function useBlocks(entries: DirEntry[] | null, count: number): Blocks {
  const last = useRef<{ first: DirEntry; at: DirEntry; length: number } & Blocks>(null);
  return useMemo(() => {
    if (!entries || entries.length === 0) {
      last.current = null;
      return { blocks: [], folders: new Map() };
    }
    const before = last.current;
    const grown =
      before !== null &&
      entries.length >= before.length &&
      entries[0] === before.first &&
      entries[before.length - 1] === before.at;
    const kept = grown ? before.blocks.filter((b) => b.length === BLOCK_ROWS) : [];
    const blocks = kept.slice();
    for (let i = kept.length * BLOCK_ROWS; i < entries.length; i += BLOCK_ROWS) blocks.push(entries.slice(i, i + BLOCK_ROWS));
    const folders = grown ? before.folders : new Map<string, number>();
    for (let i = grown ? before.length : 0; i < entries.length; i++) if (entries[i].dir) folders.set(entries[i].path, i);
    last.current = { first: entries[0], at: entries[entries.length - 1], length: entries.length, blocks, folders };
    return { blocks, folders };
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
      const { seen, near } = nearBlocks(list, viewport.scroller);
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
    return <div className="h-6 text-[13px] text-faint" style={{ paddingLeft: 8 + 12 * depth }}>…</div>;
  }
  if (failure !== null) {
    return (
      <p
        role="alert"
        className="py-1 pr-3 text-xs text-danger [overflow-wrap:anywhere] whitespace-pre-wrap"
        style={{ paddingLeft: 8 + 12 * depth }}
      >
        Không đọc được thư mục: {failure}
      </p>
    );
  }
  if (entries.length === 0 && depth === 0) return <p className="px-3 py-2 text-[13px] text-muted">Thư mục trống.</p>;
  const rows = { ...props, open, onToggle };
  return (
    <ul ref={setList} role={depth === 0 ? "tree" : "group"}>
      {large ? drawBlocks(blocks, viewport ? near : null, openBlocks(open, folders), rows) : <Rows {...rows} entries={entries} />}
    </ul>
  );
}

// The blocks holding one of the open folders.
function openBlocks(open: ReadonlySet<string>, folders: Map<string, number>): Set<number> {
  const held = new Set<number>();
  for (const path of open) {
    const at = folders.get(path);
    if (at !== undefined) held.add(Math.floor(at / BLOCK_ROWS));
  }
  return held;
}

// A large folder's children: the blocks near the view (every one where `near` is null) and those holding an open
// folder as rows, each run of the others as one box of their height.
function drawBlocks(
  blocks: DirEntry[][],
  near: Span | null,
  held: Set<number>,
  rows: Omit<RowsProps, "entries">,
): ReactNode[] {
  const drawn: ReactNode[] = [];
  let boxFrom = -1;
  let boxRows = 0;
  const closeBox = (to: number) => {
    if (boxFrom < 0) return;
    drawn.push(<li key={`box-${boxFrom}`} role="none" data-from={boxFrom} data-to={to} style={{ height: boxRows * ROW_PX }} />);
    boxFrom = -1;
    boxRows = 0;
  };
  blocks.forEach((block, i) => {
    if (near === null || (i >= near.from && i <= near.to) || held.has(i)) {
      closeBox(i - 1);
      drawn.push(<Block key={i} {...rows} entries={block} index={i} />);
    } else {
      if (boxFrom < 0) boxFrom = i;
      boxRows += block.length;
    }
  });
  closeBox(blocks.length - 1);
  return drawn;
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
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto py-1">
        <ViewportContext.Provider value={viewport}>
          <FileTreeNode {...props} path="" depth={0} />
        </ViewportContext.Provider>
      </div>
    </div>
  );
}
