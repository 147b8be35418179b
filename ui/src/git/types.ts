// What a diff tab shows: a Git diff (gitRoot with staged), a checkpoint's diff (commit with label), or, with none
// of them, the live AI session's changes.
export interface DiffTarget {
  path: string;
  commit?: string | null;
  label?: string;
  gitRoot?: string;
  staged?: boolean;
}
