import { FRAMEWORK, getBridge } from "./bridge";

// The platform's folder picker, opened in `start` (the home folder without one, or when it is no folder); the chosen
// folder, or null when the user cancelled.
export async function pickFolder(title?: string, start?: string | null): Promise<string | null> {
  const chosen = await getBridge().invoke(FRAMEWORK.dialogOpen, {
    directory: true,
    multiple: false,
    title: title ?? null,
    ...(start ? { defaultPath: start } : {}),
  });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

// An OK/Cancel question in the platform message box; true only when the user answered OK. A box that cannot
// be shown counts as Cancel, so a destructive action never runs unasked.
export async function confirmDialog(message: string): Promise<boolean> {
  try {
    const answer = await getBridge().invoke(FRAMEWORK.dialogMessage, { message, buttons: "OkCancel" });
    return answer === "Ok";
  } catch {
    return false;
  }
}

// A message in the platform message box; returns at once.
export function alertDialog(message: string): void {
  getBridge()
    .invoke(FRAMEWORK.dialogMessage, { message })
    .catch(() => {});
}

export interface PromptOptions {
  title?: string;
  defaultValue?: string;
  placeholder?: string;
  okLabel?: string;
}

// Shows a prompt and resolves with the text entered, or null when cancelled.
export type Prompter = (message: string, options: PromptOptions) => Promise<string | null>;

let prompter: Prompter | null = null;

// Installs what answers `promptDialog` (the page's `DialogHost`, or a test); returns its removal.
export function setPrompter(next: Prompter): () => void {
  prompter = next;
  return () => {
    if (prompter === next) prompter = null;
  };
}

// A question answered with a line of text, shown in the page's own dialog: the entered text, or null when the
// user cancelled. Without a dialog to show it (or when it fails) the answer is null, so nothing runs unasked.
export async function promptDialog(message: string, options: PromptOptions = {}): Promise<string | null> {
  if (!prompter) return null;
  try {
    const answer = await prompter(message, options);
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}
