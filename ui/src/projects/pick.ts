import { pickFolder } from "../native/dialog";
import { invokeCommand } from "../native/invoke";
import { loadProjects, touchProject, type ProjectRecord } from "./store";

export interface ProjectInfo {
  root: string;
  name: string;
  // False when this user may not write into the folder (its permissions, a read-only disk).
  writable: boolean;
}

// Checks a folder with the native side: its canonical root and display name, or the refusal as an error.
export async function checkProject(root: string): Promise<ProjectInfo> {
  const info = await invokeCommand<Partial<ProjectInfo> | null>("project_check", { root });
  const checked = typeof info?.root === "string" && info.root !== "" ? info.root : root;
  return {
    root: checked,
    name: typeof info?.name === "string" && info.name !== "" ? info.name : checked,
    writable: info?.writable !== false,
  };
}

// The folder that holds `path` ("/home/lan/shop" → "/home/lan"; "/srv" → "/"); null for the top folder or a path
// that is not absolute.
export function parentFolder(path: string): string | null {
  const trimmed = path.replace(/\/+$/, "");
  if (!trimmed.startsWith("/")) return null;
  const at = trimmed.lastIndexOf("/");
  return at === 0 ? "/" : trimmed.slice(0, at);
}

// The folder dialog, opened beside the project opened last (the native side falls back to the home folder), then
// the native check; the stored record of the chosen folder, or null when cancelled. A refused folder is passed on
// as an error and nothing is stored.
export async function pickProjectFolder(): Promise<ProjectRecord | null> {
  const last = loadProjects()[0];
  const chosen = await pickFolder("Chọn thư mục dự án", last ? parentFolder(last.root) : null);
  if (!chosen) return null;
  const info = await checkProject(chosen);
  return touchProject(info.root, info.name);
}
