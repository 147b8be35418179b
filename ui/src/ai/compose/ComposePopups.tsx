import { RefreshCw } from "lucide-react";
import { cx } from "../../kit";
import type { SkillInfo } from "../prompt";

// Rows are chosen with the pointer without taking the focus from the box.
const keepFocus = (event: { preventDefault: () => void }) => event.preventDefault();

export function SlashPopup({
  skills,
  rows,
  query,
  selected,
  canCreateSample,
  onChoose,
  onRescan,
  onCreateSample,
}: {
  skills: SkillInfo[];
  rows: SkillInfo[];
  query: string;
  selected: number;
  canCreateSample: boolean;
  onChoose: (skill: SkillInfo) => void;
  onRescan: () => void;
  onCreateSample: () => void;
}) {
  return (
    <div
      role="listbox"
      aria-label="Skills & Commands (/)"
      className="absolute inset-x-0 bottom-full z-20 mb-1 max-h-64 overflow-y-auto rounded-md border border-border bg-surface shadow-lg"
    >
      <div className="flex items-center justify-between border-b border-border px-2.5 py-1.5 text-[11px] font-semibold text-muted">
        <span>Skills &amp; Commands (/)</span>
        <button
          type="button"
          onMouseDown={keepFocus}
          onClick={onRescan}
          className="inline-flex items-center gap-1 rounded px-1 font-normal hover:bg-bg-subtle hover:text-fg"
        >
          <RefreshCw size={11} aria-hidden />
          Quét lại
        </button>
      </div>
      {skills.length === 0 ? (
        <div className="space-y-2 px-2.5 py-2 text-xs text-muted">
          <p>
            Chưa tìm thấy skill trong <code className="font-mono">.claude/skills/*/SKILL.md</code> hoặc{" "}
            <code className="font-mono">.claude/commands/*.md</code> của dự án.
          </p>
          {canCreateSample && (
            <button
              type="button"
              onMouseDown={keepFocus}
              onClick={onCreateSample}
              className="rounded border border-accent/40 bg-accent-soft px-2 py-1 font-medium text-accent hover:bg-accent/15"
            >
              Tạo skill mẫu (/review-code)
            </button>
          )}
        </div>
      ) : rows.length === 0 ? (
        <p className="px-2.5 py-2 text-xs text-muted">Không có skill khớp “/{query}”.</p>
      ) : (
        rows.map((skill, index) => (
          <button
            key={skill.path}
            type="button"
            role="option"
            aria-selected={index === selected}
            onMouseDown={keepFocus}
            onClick={() => onChoose(skill)}
            className={cx(
              "block w-full px-2.5 py-1.5 text-left text-xs",
              index === selected ? "bg-accent-soft" : "hover:bg-bg-subtle",
            )}
          >
            <span className="flex items-center gap-1.5">
              <span className="font-mono font-medium text-fg">/{skill.name}</span>
              <span className="rounded border border-border px-1 text-[10px] text-muted">{skill.kind === "command" ? "cmd" : "skill"}</span>
              <span className="min-w-0 truncate font-mono text-[10px] text-faint">{skill.path}</span>
            </span>
            {skill.description && <span className="block truncate text-muted">{skill.description}</span>}
          </button>
        ))
      )}
    </div>
  );
}

export function FilePopup({ paths, selected, onChoose }: { paths: string[]; selected: number; onChoose: (path: string) => void }) {
  return (
    <div
      role="listbox"
      aria-label="Chèn tham chiếu file (@)"
      className="absolute inset-x-0 bottom-full z-20 mb-1 max-h-64 overflow-y-auto rounded-md border border-border bg-surface shadow-lg"
    >
      <p className="border-b border-border px-2.5 py-1.5 text-[11px] font-semibold text-muted">Chèn tham chiếu file (@)</p>
      {paths.map((path, index) => (
        <button
          key={path}
          type="button"
          role="option"
          aria-selected={index === selected}
          onMouseDown={keepFocus}
          onClick={() => onChoose(path)}
          className={cx(
            "block w-full truncate px-2.5 py-1 text-left font-mono text-xs text-fg",
            index === selected ? "bg-accent-soft" : "hover:bg-bg-subtle",
          )}
        >
          {path}
        </button>
      ))}
    </div>
  );
}
