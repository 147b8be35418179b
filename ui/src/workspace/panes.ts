// The widths of the workspace's side panes, kept in local storage.

export const LEFT_KEY = "pelko-pane-left";
export const RIGHT_KEY = "pelko-pane-right";
export const LEFT_DEFAULT = 280;
export const RIGHT_DEFAULT = 400;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const clampLeft = (width: number) => clamp(width, 200, 540);
export const clampRight = (width: number) => clamp(width, 280, 680);

// The stored width as stored (a drag clamps it later), or the default when it is absent, zero, negative or not a
// number.
export function storedWidth(key: string, fallback: number): number {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(key);
  } catch {
    return fallback;
  }
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

export function storeWidth(key: string, width: number): void {
  try {
    localStorage.setItem(key, String(width));
  } catch {
    // The width still applies for this visit.
  }
}

// A separator's drag: the new width for a pointer movement of dx pixels from the press.
export const dragLeft = (start: number, dx: number) => clampLeft(start + dx);
export const dragRight = (start: number, dx: number) => clampRight(start - dx);
