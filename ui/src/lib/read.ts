// Readers for the server's replies. Any field may be missing or of another type: each reader gives a usable value
// (the fallback) instead of throwing, so one odd record never blanks a screen.

export type Rec = Record<string, unknown>;

export function obj(value: unknown): Rec {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Rec) : {};
}

export function str(value: unknown, fallback = ""): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return fallback;
}

export function strOrNull(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

// A finite number; numeric texts count (some servers send decimals as texts).
export function num(value: unknown, fallback = 0): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : fallback;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : fallback;
  }
  return fallback;
}

export function numOrNull(value: unknown): number | null {
  if (value === null || value === undefined || value === "") return null;
  const n = num(value, Number.NaN);
  return Number.isNaN(n) ? null : n;
}

export function bool(value: unknown, fallback = false): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function strList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

// Reads each item of a list; an item that is not an object, or that the reader refuses (null) or throws on, is
// left out. A reply that is not a list gives the empty list.
export function list<T>(value: unknown, read: (item: Rec) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const item of value) {
    if (item === null || typeof item !== "object" || Array.isArray(item)) continue;
    try {
      const read_ = read(item as Rec);
      if (read_ !== null) out.push(read_);
    } catch {
      // left out
    }
  }
  return out;
}

// A page of records: `{items: [...]}` or a bare list.
export function page<T>(value: unknown, read: (item: Rec) => T | null): T[] {
  return list(Array.isArray(value) ? value : obj(value).items, read);
}
