// The chat pane alone on a page, fed by the fake native side, for the streaming benchmark.
import { createRoot } from "react-dom/client";
import { AiChatPane } from "../src/ai/AiChatPane";
import { setBridge } from "../src/native/bridge";
import { FakeBridge } from "../src/native/fakeBridge";
import "../src/styles/index.css";

declare global {
  interface Window {
    chatBench: { bridge: FakeBridge; mount: (historyItems: number) => void };
  }
}

const bridge = new FakeBridge().on("buyer_status", { result: { state: "ready", mode: "Ask" } });
setBridge(bridge);

// A journal of n records: prompts, answers with Markdown and code, file edits and commands.
function history(n: number): unknown[] {
  const records: unknown[] = [];
  for (let i = 0; i < n; i++) {
    switch (i % 4) {
      case 0:
        records.push({ kind: "prompt", data: { text: `Yêu cầu số ${i}: sửa hàm xử lý đăng nhập` } });
        break;
      case 1:
        records.push({
          kind: "assistant",
          data: {
            text: `Đã xem **src/auth/login${i}.ts**. Cách sửa:\n\n1. Kiểm tra \`token\` rỗng\n2. Trả lỗi rõ ràng\n\n\`\`\`ts\nif (!token) throw new Error("missing");\n\`\`\`\n\n| cột | giá trị |\n|---|---|\n| a | ${i} |`,
          },
        });
        break;
      case 2:
        records.push({ kind: "file", data: { tool: "edit_file", paths: [`src/auth/login${i}.ts`] } });
        break;
      default:
        records.push({ kind: "command", data: { command: "npm test", exitCode: 0, tail: "PASS" } });
    }
  }
  return records;
}

window.chatBench = {
  bridge,
  mount(historyItems: number) {
    bridge.on("history_get", { result: history(historyItems) });
    createRoot(document.getElementById("root")!).render(
      <AiChatPane
        info={{ orderId: "o1", sessionId: "s1", provider: "claude-code", endsAt: new Date(Date.now() + 3.6e6).toISOString(), root: "/p" }}
        order={{ id: "o1", status: "InProgress", sellerName: "Bình", price: 100000, unitPrice: 2 }}
        endedReason={null}
        chain={["o1"]}
        onOpenDiff={() => {}}
        onOpenFile={() => {}}
        onFilesChanged={() => {}}
        onQuota={() => {}}
        onEnded={() => {}}
        onSwitch={() => {}}
        onEnd={() => {}}
        onOpenWallet={() => {}}
        onOpenReview={() => {}}
      />,
    );
  },
};
