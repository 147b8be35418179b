// The answer of `update_check`.
export interface UpdateStatus {
  currentVersion: string;
  enabled: boolean;
  available: boolean;
  version: string | null;
  notes: string | null;
  busy: boolean;
}

// The payload of "update://progress": bytes received so far and the announced size, if any.
export interface UpdateProgress {
  downloaded: number;
  total?: number | null;
}

export const PROGRESS_EVENT = "update://progress";

// Whole percent of the download, never past 100; null while the size is unknown.
export function progressPercent(progress: UpdateProgress): number | null {
  const total = progress.total;
  if (!total) return null;
  return Math.min(100, Math.round((progress.downloaded / total) * 100));
}

// An offered release worth showing: available, with a version.
export function offeredVersion(status: UpdateStatus | null): string | null {
  if (!status || !status.enabled || !status.available || !status.version) return null;
  return status.version;
}
