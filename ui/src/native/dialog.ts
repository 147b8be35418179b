import { FRAMEWORK, getBridge } from "./bridge";

// The platform's folder picker; the chosen folder, or null when the user cancelled.
export async function pickFolder(title?: string): Promise<string | null> {
  const chosen = await getBridge().invoke(FRAMEWORK.dialogOpen, { directory: true, multiple: false, title: title ?? null });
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
