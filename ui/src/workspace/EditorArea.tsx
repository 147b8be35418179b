import { X } from "lucide-react";
import { FileEditor } from "../files/FileEditor";
import { DiffView } from "../git/DiffView";
import { cx, ErrorBoundary } from "../kit";
import { tabTitle, type EditorTab, type TabState } from "./tabs";
import { WorkspaceWelcome } from "./WorkspaceWelcome";

// The strip of open tabs; a dot marks unsaved text.
export function TabStrip({
  tabs,
  dirty,
  onSelect,
  onClose,
}: {
  tabs: TabState;
  dirty: ReadonlySet<number>;
  onSelect: (id: string) => void;
  onClose: (tab: EditorTab) => void;
}) {
  return (
    <div role="tablist" className="flex h-9 shrink-0 overflow-x-auto border-b border-border bg-bg-subtle">
      {tabs.tabs.map((t) => {
        const isSel = t.id === tabs.selected;
        return (
          <div
            key={t.key}
            className={cx(
              // A long name is cut: a tab never takes more than a part of the strip.
              "group flex max-w-60 min-w-0 shrink-0 items-center border-r border-border text-xs",
              isSel ? "bg-surface text-fg" : "text-muted hover:bg-surface",
            )}
          >
            <button
              type="button"
              role="tab"
              aria-selected={isSel}
              title={t.path}
              onClick={() => onSelect(t.id)}
              className="flex h-full min-w-0 items-center gap-1.5 pr-1 pl-3"
            >
              <span className="truncate">{tabTitle(t)}</span>
              {dirty.has(t.key) && <span aria-label="chưa lưu" className="text-warning">●</span>}
            </button>
            <button
              type="button"
              title="Đóng"
              aria-label={`Đóng ${tabTitle(t)}`}
              onClick={() => onClose(t)}
              className={cx("mr-1 shrink-0 rounded-sm p-0.5 hover:bg-border", isSel ? "visible" : "invisible group-hover:visible")}
            >
              <X size={12} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

// What the centre shows under the strip. Every file tab keeps its editor mounted (hidden when not shown), so its
// text survives switching tabs; the selected diff tab, or the welcome when no tab is open.
export function EditorStack({
  root,
  name,
  live,
  tabs,
  version,
  onChanged,
  onDirtyChange,
  onAskAi,
  onOpenMarket,
  onQuickOpen,
  onTerminal,
}: {
  root: string;
  name: string;
  live: boolean;
  tabs: TabState;
  version: number;
  onChanged: () => void;
  onDirtyChange: (key: number, dirty: boolean) => void;
  onAskAi: (path: string) => void;
  onOpenMarket: () => void;
  onQuickOpen: () => void;
  onTerminal: () => void;
}) {
  const selected = tabs.tabs.find((t) => t.id === tabs.selected) ?? null;
  return (
    <div className="relative min-h-0 flex-1">
      {tabs.tabs
        .filter((t) => t.kind === "file")
        .map((t) => (
          <div key={t.key} className={cx("absolute inset-0", t.id !== tabs.selected && "hidden")}>
            <ErrorBoundary label={tabTitle(t)}>
              <FileEditor
                root={root}
                path={t.path}
                version={version}
                focusLine={t.focusLine}
                jumpKey={t.jumpKey}
                active={t.id === tabs.selected}
                onAskAi={onAskAi}
                onDirtyChange={(d) => onDirtyChange(t.key, d)}
              />
            </ErrorBoundary>
          </div>
        ))}
      {selected?.kind === "diff" && (
        <div className="absolute inset-0 overflow-auto bg-surface">
          <ErrorBoundary key={selected.key} label={tabTitle(selected)}>
            <DiffView
              root={root}
              version={version}
              path={selected.path}
              commit={selected.commit}
              label={selected.label}
              gitRoot={selected.gitRoot}
              staged={selected.staged}
              onChanged={onChanged}
            />
          </ErrorBoundary>
        </div>
      )}
      {selected === null && (
        <WorkspaceWelcome name={name} live={live} onOpenMarket={onOpenMarket} onQuickOpen={onQuickOpen} onTerminal={onTerminal} />
      )}
    </div>
  );
}
