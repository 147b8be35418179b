import { createContext } from "react";

// The root of the project the AI pane works in (canonical, as `project_check` answered), or null outside one.
export const ProjectRoot = createContext<string | null>(null);

// A path an agent named (inline code in an answer, a tool's path) as a "/"-separated path relative to the project
// root, when it lies inside the root; null when it is absolute and elsewhere (or no root is known), climbs out of the
// root with "..", or names the root itself. Only such a path opens in the editor or a diff.
export function projectPath(root: string | null, path: string): string | null {
  let rest = path;
  if (rest.startsWith("/") || rest.startsWith("~") || /^[A-Za-z]:/.test(rest)) {
    if (!root || !rest.startsWith("/")) return null;
    const base = root.endsWith("/") ? root : root + "/";
    if (!rest.startsWith(base)) return null;
    rest = rest.slice(base.length);
  }
  const parts: string[] = [];
  for (const segment of rest.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(segment);
  }
  return parts.length > 0 ? parts.join("/") : null;
}
