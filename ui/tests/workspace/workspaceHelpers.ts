import { act, screen } from "@testing-library/react";
import type { FakeBridge } from "../../src/native/fakeBridge";

// What the workspace's screen tests share: the open file's editor, opening a file through the tree, the message box.

export const editorOf = (path: string) => screen.findByRole("textbox", { name: path });

// Opens a file by clicking through the explorer's tree, expanding its folders on the way.
export async function openFile(path: string) {
  const parts = path.split("/");
  for (let i = 0; i < parts.length - 1; i++) {
    const dir = screen.getByRole("button", { name: parts[i] });
    if (dir.getAttribute("aria-expanded") !== "true") await act(async () => dir.click());
  }
  await act(async () => (await screen.findByRole("button", { name: parts.at(-1) })).click());
  return (await editorOf(path)) as HTMLTextAreaElement;
}

// Answers the message box: questions take the next given answer ("Ok" when none is left); plain messages are
// collected.
export function dialogs(bridge: FakeBridge, ...answers: string[]) {
  const asked: string[] = [];
  const told: string[] = [];
  bridge.on("plugin:dialog|message", (args) => {
    if (args.buttons) {
      asked.push(String(args.message));
      return answers.shift() ?? "Ok";
    }
    told.push(String(args.message));
    return null;
  });
  return { asked, told };
}
