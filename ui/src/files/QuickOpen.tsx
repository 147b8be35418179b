import { X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "../kit";
import { invokeCommand } from "../native/invoke";
import { wrapIndex } from "./find";

export interface QuickOpenProps {
  root: string;
  onPick: (path: string) => void;
  onClose: () => void;
}

const readPaths = (answer: unknown): string[] =>
  Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];

// Opens a file by a few typed letters of its path. Answers to superseded inputs are dropped.
export function QuickOpen({ root, onPick, onClose }: QuickOpenProps) {
  const [query, setQuery] = useState("");
  const [paths, setPaths] = useState<string[]>([]);
  const [selected, setSelected] = useState(0);
  const gen = useRef(0);
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => {
    const mine = ++gen.current;
    invokeCommand("project_find_files", { root, query }).then(
      (answer) => {
        if (mine !== gen.current) return;
        setPaths(readPaths(answer));
        setSelected(0);
      },
      () => {
        if (mine !== gen.current) return;
        setPaths([]);
        setSelected(0);
      },
    );
  }, [root, query]);

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const pick = (path: string) => {
    onClose();
    onPick(path);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((s) => wrapIndex(s + (e.key === "ArrowDown" ? 1 : -1), paths.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (paths[selected] !== undefined) pick(paths[selected]);
    }
  };

  return (
    <QuickOpenFrame onClose={onClose}>
      <input
        autoFocus
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKey}
        placeholder="Nhập tên file để mở nhanh… (↑↓ chọn, Enter mở)"
        aria-label="Mở nhanh file"
        className="h-11 w-full shrink-0 border-b border-border bg-transparent px-4 text-sm text-fg outline-none"
      />
      {paths.length === 0 ? (
        <p className="px-4 py-6 text-center text-sm text-muted">Không có file phù hợp.</p>
      ) : (
        <ul ref={list} role="listbox" aria-label="File phù hợp" className="min-h-0 overflow-auto py-1">
          {paths.map((p, i) => {
            const slash = p.lastIndexOf("/");
            return (
              <li
                key={p}
                role="option"
                aria-selected={i === selected}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => pick(p)}
                className={cx(
                  "flex cursor-pointer items-baseline gap-2 px-4 py-1.5 text-sm",
                  i === selected ? "bg-accent-soft" : "hover:bg-bg-subtle",
                )}
              >
                <span className="shrink-0 text-fg">{p.slice(slash + 1)}</span>
                {slash > 0 && <span className="min-w-0 truncate font-mono text-xs text-faint">{p.slice(0, slash)}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </QuickOpenFrame>
  );
}

function QuickOpenFrame({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-start justify-center bg-black/40 pt-[12vh]"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          onClose();
        }
      }}
    >
      <div role="dialog" aria-modal="true" aria-label="Mở nhanh file" className="relative flex max-h-[60vh] w-[36rem] max-w-[90vw] flex-col overflow-hidden rounded-lg border border-border bg-surface-raised shadow-xl">
        <button type="button" title="Đóng" aria-label="Đóng" onClick={onClose} className="absolute top-2.5 right-2.5 rounded-sm p-1 text-faint hover:bg-bg-subtle hover:text-fg">
          <X size={15} />
        </button>
        {children}
      </div>
    </div>
  );
}
