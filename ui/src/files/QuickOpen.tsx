import { X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useLatest } from "../hooks/useLatest";
import { cx, isComposingKey, Modal } from "../kit";
import { strList } from "../lib/read";
import { invokeCommand } from "../native/invoke";
import { wrapIndex } from "./find";

export interface QuickOpenProps {
  root: string;
  onPick: (path: string) => void;
  onClose: () => void;
}

// Opens a file by a few typed letters of its path. Answers to superseded inputs are dropped.
export function QuickOpen({ root, onPick, onClose }: QuickOpenProps) {
  const [query, setQuery] = useState("");
  const [paths, setPaths] = useState<string[]>([]);
  const [selected, setSelected] = useState(0);
  const latest = useLatest();
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => {
    const show = (found: string[]) => {
      setPaths(found);
      setSelected(0);
    };
    latest.run(() => invokeCommand("project_find_files", { root, query })).then(
      (a) => a.current && show(strList(a.value)),
      () => show([]),
    );
  }, [root, query, latest]);

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const pick = (path: string) => {
    onClose();
    onPick(path);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposingKey(e)) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((s) => wrapIndex(s + (e.key === "ArrowDown" ? 1 : -1), paths.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (paths[selected] !== undefined) pick(paths[selected]);
    }
  };

  return (
    <Modal label="Mở nhanh file" onClose={onClose} className="relative max-h-[60vh] max-w-xl self-start mt-[12vh]">
      <button
        type="button"
        title="Đóng"
        aria-label="Đóng"
        tabIndex={-1}
        onClick={onClose}
        className="absolute top-2.5 right-2.5 rounded-sm p-1 text-faint hover:bg-bg-subtle hover:text-fg"
      >
        <X size={15} />
      </button>
      <input
        data-autofocus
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
    </Modal>
  );
}
