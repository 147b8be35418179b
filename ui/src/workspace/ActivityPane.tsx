import { useState } from "react";
import type { WorkspaceSession } from "../ai/useWorkspaceSession";
import { FileExplorer } from "../files/FileExplorer";
import { ProjectSearch } from "../files/ProjectSearch";
import { GitCheckpointsPanel } from "../git/GitCheckpointsPanel";
import { ErrorBoundary } from "../kit";
import { InProjectMarket } from "../market/InProjectMarket";
import { findProject } from "../projects/store";
import type { Activity } from "./ActivityBar";
import { ProjectConversations } from "./ProjectConversations";
import { useWorkspace } from "./WorkspaceActions";

type ActivityPaneProps = { activity: Activity; hasRecord: boolean; session: WorkspaceSession };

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

// The chosen activity's tool. The market and the conversations need the project's record. What is typed in a tool
// is kept by the workspace (`drafts`) while other activities are shown.
function ActivityTool({ activity, hasRecord, session }: ActivityPaneProps) {
  const workspace = useWorkspace();
  const { root, version, drafts, setDrafts } = workspace;
  switch (activity) {
    case "explorer":
      return <FileExplorer root={root} version={version} onOpen={workspace.openFile} onDeleted={workspace.deleted} onRenamed={workspace.renamed} onRefresh={workspace.filesChanged} draft={drafts.newEntry} onDraft={(newEntry) => setDrafts({ newEntry })} />;
    case "search":
      return <ProjectSearch root={root} onOpenHit={workspace.openFile} input={drafts.search} onInput={(search) => setDrafts({ search })} />;
    case "market":
      return hasRecord ? (
        <InProjectMarket
          busyOrder={session.activeOrder}
          ordersRead={session.ordersRead}
          notice={session.state.notice}
          onInspectReviews={workspace.inspectReviews}
          onBooked={session.booked}
        />
      ) : null;
    case "changes":
      return (
        <GitCheckpointsPanel
          root={root}
          live={session.liveOrderId !== null}
          version={version}
          onChangeCount={workspace.setChangeCount}
          onOpenDiff={workspace.openDiff}
          onRestored={workspace.filesChanged}
          message={drafts.commitMessage}
          onMessage={(commitMessage) => setDrafts({ commitMessage })}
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
          onOpen={workspace.openConversation}
        />
      );
    }
  }
}
