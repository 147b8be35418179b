import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";

export const ROOT = "/home/u/App";

export function gitStatus(over: Record<string, unknown> = {}) {
  return {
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
    error: null,
    ...over,
  };
}

// A fake native side whose message box answers questions with `answer` ("Ok" or "Cancel") and records alerts.
export function fakeGit(answer: "Ok" | "Cancel" = "Ok") {
  const bridge = new FakeBridge();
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
