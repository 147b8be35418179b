import type { WorkspaceSession } from "../ai/useWorkspaceSession";
import { FileExplorer } from "../files/FileExplorer";
import { ProjectSearch } from "../files/ProjectSearch";
import { GitCheckpointsPanel } from "../git/GitCheckpointsPanel";
import { InProjectMarket } from "../market/InProjectMarket";
import { findProject } from "../projects/store";
import type { Activity } from "./ActivityBar";
import { ProjectConversations } from "./ProjectConversations";
import { useWorkspace } from "./WorkspaceActions";

// The left pane: the chosen activity's tool. The market and the conversations need the project's record. What is
// typed in a tool is kept by the workspace (`drafts`) while other activities are shown.
export function ActivityPane({ activity, hasRecord, session }: { activity: Activity; hasRecord: boolean; session: WorkspaceSession }) {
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
