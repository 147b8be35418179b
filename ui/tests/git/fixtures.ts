import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { nativeExample, nativeReply } from "../../fixtures/native";

export const ROOT = "/home/u/App";

export function gitStatus(over: Record<string, unknown> = {}) {
  return nativeExample<Record<string, unknown>>("reply/git_status", {
    isRepo: true,
    branch: "main",
    branches: ["main", "dev"],
    hasRemote: true,
    remoteName: "origin",
    ahead: 0,
    behind: 0,
    staged: [{ status: "A", path: "src/new.ts" }],
    changes: [
      { status: "M", path: "src/app.ts" },
      { status: "D", path: "old.txt" },
    ],
    recentCommits: [{ hash: "a".repeat(40), shortHash: "aaaaaaa", message: "Khởi tạo", author: "Lan", at: "2 giờ trước" }],
    ...over,
  });
}

// A fake native side whose message box answers questions with `answer` ("Ok" or "Cancel") and records alerts; the
// Git and checkpoint actions succeed as the native side answers them.
export function fakeGit(answer: "Ok" | "Cancel" = "Ok") {
  const bridge = new FakeBridge()
    .on("git_stage", nativeReply("git_stage"))
    .on("git_unstage", nativeReply("git_unstage"))
    .on("git_discard", nativeReply("git_discard"))
    .on("git_pull", nativeReply("git_pull"))
    .on("buyer_revert_file", nativeReply("buyer_revert_file"))
    .on("buyer_restore", nativeReply("buyer_restore"));
  const alerts: string[] = [];
  const questions: string[] = [];
  bridge.on("plugin:dialog|message", (args) => {
    if (args.buttons === "OkCancel") {
      questions.push(String(args.message));
      return answer;
    }
    alerts.push(String(args.message));
    return null;
  });
  setBridge(bridge);
  return { bridge, alerts, questions };
}

export { deferred } from "../helpers";
