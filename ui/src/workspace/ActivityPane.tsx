import { useState } from "react";
import type { WorkspaceSession } from "../ai/useWorkspaceSession";
import { FileExplorer, type NewEntryDraft } from "../files/FileExplorer";
import { ProjectSearch, type SearchInput } from "../files/ProjectSearch";
import { GitCheckpointsPanel } from "../git/GitCheckpointsPanel";
import type { DiffTarget } from "../git/types";
import { ErrorBoundary } from "../kit";
import { InProjectMarket } from "../market/InProjectMarket";
import type { ReviewTarget } from "../market/listing";
import { findProject } from "../projects/store";
import type { Activity } from "./ActivityBar";
import type { Conversation } from "./conversations";
import { ProjectConversations } from "./ProjectConversations";

type ActivityPaneProps = Parameters<typeof ActivityTool>[0];

// The left pane: the chosen activity's tool, each in its own error boundary (made anew when the activity changes).
// The explorer, once shown, stays mounted while another activity is shown, hidden: its open folders and their
// listings are kept, so coming back neither collapses the tree nor lists a large folder again.
export function ActivityPane(props: ActivityPaneProps) {
  const explorer = props.activity === "explorer";
  const [explorerShown, setExplorerShown] = useState(explorer);
  if (explorer && !explorerShown) setExplorerShown(true);
  return (
    <>
      {explorerShown && (
        <div hidden={!explorer} className="h-full" data-testid="explorer-pane">
          <ErrorBoundary label="Khung bên trái">
            <ActivityTool {...props} activity="explorer" />
          </ErrorBoundary>
        </div>
      )}
      {!explorer && (
        <ErrorBoundary key={props.activity} label="Khung bên trái">
          <ActivityTool {...props} />
        </ErrorBoundary>
      )}
    </>
  );
}

// The chosen activity's tool. The market and the conversations need the project's record.
function ActivityTool({
  activity,
  root,
  hasRecord,
  session,
  version,
  onRefresh,
  onOpenFile,
  onOpenDiff,
  onDeleted,
  onRenamed,
  onChangeCount,
  onInspectReviews,
  onOpenConversation,
  commitMessage,
  onCommitMessage,
  search,
  onSearch,
  newEntry,
  onNewEntry,
}: {
  activity: Activity;
  root: string;
  hasRecord: boolean;
  session: WorkspaceSession;
  version: number;
  onRefresh: () => void;
  onOpenFile: (path: string, line?: number) => void;
  onOpenDiff: (target: DiffTarget) => void;
  onDeleted: (path: string) => void;
  onRenamed: (from: string, to: string) => void;
  onChangeCount: (count: number) => void;
  onInspectReviews: (target: ReviewTarget) => void;
  onOpenConversation: (c: Conversation) => void;
  // The Git panel's commit message, kept by the workspace while other activities are shown.
  commitMessage: string;
  onCommitMessage: (text: string) => void;
  // The search's query and case toggle, kept the same way.
  search: SearchInput;
  onSearch: (input: SearchInput) => void;
  // A new file's or folder's name being typed in the explorer, kept the same way.
  newEntry: NewEntryDraft | null;
  onNewEntry: (draft: NewEntryDraft | null) => void;
}) {
  switch (activity) {
    case "explorer":
      return <FileExplorer root={root} version={version} onOpen={onOpenFile} onDeleted={onDeleted} onRenamed={onRenamed} onRefresh={onRefresh} draft={newEntry} onDraft={onNewEntry} />;
    case "search":
      return <ProjectSearch root={root} onOpenHit={onOpenFile} input={search} onInput={onSearch} />;
    case "market":
      return hasRecord ? (
        <InProjectMarket
          busyOrder={session.activeOrder}
          ordersRead={session.ordersRead}
          notice={session.state.notice}
          onInspectReviews={onInspectReviews}
          onBooked={session.booked}
        />
      ) : null;
    case "changes":
      return (
        <GitCheckpointsPanel
          root={root}
          live={session.liveOrderId !== null}
          version={version}
          onChangeCount={onChangeCount}
          onOpenDiff={onOpenDiff}
          onRestored={onRefresh}
          message={commitMessage}
          onMessage={onCommitMessage}
        />
      );
    case "history": {
      if (!hasRecord) return null;
      const chainCount = Object.keys(findProject(root)?.chains ?? {}).length;
      return (
        <ProjectConversations
          root={root}
          liveOrderId={session.liveOrderId}
          reloadKey={`${session.liveOrderId ?? ""}:${chainCount}`}
          onOpen={onOpenConversation}
        />
      );
    }
  }
}
