import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../hooks/useLatest";
import { invokeCommand } from "../native/invoke";
import { gitFailure, panelMessage, type GitFailure } from "./failures";
import { readChanges, readCheckpoints, readStatus, type CheckpointEntry, type FileChange, type GitStatus } from "./types";

export type BusyKey = "init" | "co" | "pull" | "push" | "commit" | "cp" | "stage" | "stage-all" | "unstage" | "unstage-all" | "discard";

// Runs one Git action at a time: the status is read again after it; a failure shows in the panel.
export type RunGit = (key: BusyKey, action: () => Promise<unknown>, options?: { success?: string; restored?: boolean }) => Promise<void>;

// A Git command on this project.
export type GitCommand = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

// What the changes activity shows and does: the repository's status, the live session's changed files and
// checkpoints, the last failure or success, and the one action running.
export function useGitPanel({
  root,
  live,
  version,
  onChangeCount,
  onRestored,
}: {
  root: string;
  live: boolean;
  version: number;
  onChangeCount: (count: number) => void;
  onRestored: () => void;
}) {
  const [status, setStatus] = useState<GitStatus | null>(null);
  const [aiChanges, setAiChanges] = useState<FileChange[]>([]);
  const [checkpoints, setCheckpoints] = useState<CheckpointEntry[]>([]);
  const [failure, setFailure] = useState<GitFailure | null>(null);
  const setError = useCallback((text: string) => setFailure(text ? panelMessage(text) : null), []);
  const [success, setSuccess] = useState("");
  const [busy, setBusy] = useState<BusyKey | null>(null);
  const busyRef = useRef(false);
  const statusCalls = useLatest();
  const aiCalls = useLatest();
  const countRef = useRef(onChangeCount);
  countRef.current = onChangeCount;

  // Reads the status; a failure is thrown to the caller.
  const refresh = useCallback(async () => {
    const answer = await statusCalls.run(() => invokeCommand("git_status", { root }));
    if (!answer.current) return;
    const next = readStatus(answer.value);
    setStatus(next);
    countRef.current(next.isRepo ? next.staged.length + next.changes.length : 0);
    if (next.error !== "") setError(next.error);
  }, [root, statusCalls, setError]);

  useEffect(() => {
    refresh().catch((e) => setFailure(gitFailure(e)));
  }, [refresh, version]);

  useEffect(() => {
    if (!live) {
      aiCalls.drop();
      setAiChanges([]);
      setCheckpoints([]);
      return;
    }
    const isLatest = aiCalls.begin();
    invokeCommand("buyer_changes").then(
      (v) => isLatest() && setAiChanges(readChanges(v)),
      () => isLatest() && setAiChanges([]),
    );
    invokeCommand("buyer_checkpoints").then(
      (v) => isLatest() && setCheckpoints(readCheckpoints(v)),
      () => isLatest() && setCheckpoints([]),
    );
  }, [live, version, aiCalls]);

  const run: RunGit = async (key, action, options = {}) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(key);
    setError("");
    setSuccess("");
    try {
      await action();
      await refresh();
      if (options.success) setSuccess(options.success);
      if (options.restored) onRestored();
    } catch (e) {
      setFailure(gitFailure(e));
      // A refused action says something about the repository too ("Không có thay đổi nào để commit." after the
      // files were committed elsewhere): the lists follow it rather than keep what they showed.
      await refresh().catch(() => {});
    } finally {
      busyRef.current = false;
      setBusy(null);
    }
  };

  const git: GitCommand = (name, args = {}) => invokeCommand(name, { root, ...args });

  return {
    status,
    aiChanges: live ? aiChanges : [],
    checkpoints,
    failure,
    success,
    busy,
    run,
    git,
    setError,
    // "Làm mới": the status read again, the last message cleared.
    reload: () => {
      setError("");
      setSuccess("");
      refresh().catch((e) => setFailure(gitFailure(e)));
    },
  };
}
