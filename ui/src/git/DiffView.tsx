import type { DiffTarget } from "./types";

// A diff tab's content (placeholder until built). onChanged: a stage, unstage, discard or revert changed files.
export interface DiffViewProps extends DiffTarget {
  root: string;
  version: number;
  onChanged: () => void;
}

export function DiffView(_props: DiffViewProps) {
  return <div className="p-3 text-sm text-muted">Diff</div>;
}
