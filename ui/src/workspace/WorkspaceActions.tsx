// What the workspace offers the panes inside it (the activity pane, the chat pane and its compose box): one
// context instead of callbacks handed down through every pane between. The workspace keeps the state; a pane
// reads what it needs and asks through these actions.
import { createContext, useContext } from "react";
import type { ChatInsert } from "../ai/types";
import type { NewEntryDraft } from "../files/FileExplorer";
import { EMPTY_SEARCH, type SearchInput } from "../files/ProjectSearch";
import type { DiffTarget } from "../git/types";
import type { ReviewTarget } from "../market/listing";
import type { Conversation } from "./conversations";

// What is typed in a pane that goes while another activity shows, kept by the workspace meanwhile.
export interface WorkspaceDrafts {
  // The Git panel's commit message.
  commitMessage: string;
  // The search's query and case toggle.
  search: SearchInput;
  // A new file's or folder's name being typed in the explorer.
  newEntry: NewEntryDraft | null;
}

export interface WorkspaceActions {
  root: string;
  // Bumped when the files or the repository may have changed: everything shown of them is read again.
  version: number;
  filesChanged: (paths?: string[]) => void;
  openFile: (path: string, line?: number) => void;
  openDiff: (target: DiffTarget) => void;
  deleted: (path: string) => void;
  renamed: (from: string, to: string) => void;
  setChangeCount: (count: number) => void;
  openMarket: () => void;
  inspectReviews: (target: ReviewTarget) => void;
  openConversation: (conversation: Conversation) => void;
  // The file open in the editor (the chat offers to attach it).
  activeFile: string | null;
  // Text another pane hands the chat (a failed command, "ask about this file"), until the chat took it.
  insert: ChatInsert | null;
  insertHandled: (id: string) => void;
  drafts: WorkspaceDrafts;
  setDrafts: (change: Partial<WorkspaceDrafts>) => void;
}

const nothing = () => {};

// Outside a workspace (a pane shown alone): nothing open, nothing handed over, every action a no-op.
export const NO_WORKSPACE: WorkspaceActions = {
  root: "",
  version: 0,
  filesChanged: nothing,
  openFile: nothing,
  openDiff: nothing,
  deleted: nothing,
  renamed: nothing,
  setChangeCount: nothing,
  openMarket: nothing,
  inspectReviews: nothing,
  openConversation: nothing,
  activeFile: null,
  insert: null,
  insertHandled: nothing,
  drafts: { commitMessage: "", search: EMPTY_SEARCH, newEntry: null },
  setDrafts: nothing,
};

export const WorkspaceContext = createContext<WorkspaceActions>(NO_WORKSPACE);

export function useWorkspace(): WorkspaceActions {
  return useContext(WorkspaceContext);
}
