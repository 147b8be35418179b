import type { DiffTarget } from "./types";

// The "changes" activity: the project's Git and the AI session's checkpoints (placeholder until built).
export interface GitCheckpointsPanelProps {
  root: string;
  live: boolean;
  version: number;
  onChangeCount: (count: number) => void;
  onOpenDiff: (target: DiffTarget) => void;
  onRestored: () => void;
}

export function GitCheckpointsPanel(_props: GitCheckpointsPanelProps) {
  return <div className="p-3 text-sm text-muted">Git</div>;
}
