import { useState } from "react";
import { AiTab } from "./AiTab";
import { CheckpointDialog } from "./CheckpointDialog";
import { TabButton } from "./panelParts";
import { GitTab } from "./tab/GitTab";
import type { CheckpointEntry, DiffTarget } from "./types";
import { useGitPanel } from "./useGitPanel";

// The "changes" activity: the project's Git and the AI session's checkpoints.
export interface GitCheckpointsPanelProps {
  root: string;
  live: boolean;
  version: number;
  onChangeCount: (count: number) => void;
  onOpenDiff: (target: DiffTarget) => void;
  onRestored: () => void;
  // The commit message being written, when the caller keeps it (the workspace does, so that it outlives a look at
  // another activity); the panel keeps its own otherwise. Either way it outlives a look at the other tab.
  message?: string;
  onMessage?: (text: string) => void;
}

export function GitCheckpointsPanel(props: GitCheckpointsPanelProps) {
  const { root, live, version, onChangeCount, onOpenDiff, onRestored } = props;
  const [tab, setTab] = useState<"git" | "ai">("git");
  const [ownMessage, setOwnMessage] = useState("");
  const message = props.message ?? ownMessage;
  const setMessage = props.onMessage ?? setOwnMessage;
  const [openCheckpoint, setOpenCheckpoint] = useState<CheckpointEntry | null>(null);
  const panel = useGitPanel({ root, live, version, onChangeCount, onRestored });
  const { status } = panel;
  const gitCount = status?.isRepo ? status.staged.length + status.changes.length : 0;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div role="tablist" aria-label="Thay đổi" className="flex shrink-0 border-b border-border px-2">
        <TabButton selected={tab === "git"} onClick={() => setTab("git")} count={gitCount}>
          Git
        </TabButton>
        <TabButton selected={tab === "ai"} onClick={() => setTab("ai")} count={panel.aiChanges.length}>
          Điểm AI
        </TabButton>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-2">
        {tab === "git" ? (
          <GitTab
            root={root}
            status={status}
            failure={panel.failure}
            success={panel.success}
            busy={panel.busy}
            run={panel.run}
            git={panel.git}
            setError={panel.setError}
            message={message}
            onMessage={setMessage}
            onOpenDiff={onOpenDiff}
            onRefresh={panel.reload}
          />
        ) : (
          <AiTab
            live={live}
            changes={panel.aiChanges}
            checkpoints={panel.checkpoints}
            onOpenDiff={onOpenDiff}
            onOpenCheckpoint={setOpenCheckpoint}
          />
        )}
      </div>
      {openCheckpoint && (
        <CheckpointDialog
          checkpoint={openCheckpoint}
          onClose={() => setOpenCheckpoint(null)}
          onOpenDiff={(target) => {
            setOpenCheckpoint(null);
            onOpenDiff(target);
          }}
          onRestored={() => {
            setOpenCheckpoint(null);
            onRestored();
          }}
          onChanged={onRestored}
        />
      )}
    </div>
  );
}
