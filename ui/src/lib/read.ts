// Readers for server and native answers: any field may be missing or of another type, and one odd record must
// never blank a screen. Each gives a plain default instead.

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function readText(v: unknown, fallback = ""): string {
  return typeof v === "string" ? v : fallback;
}

export function readNumber(v: unknown, fallback = 0): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function readBool(v: unknown, fallback = false): boolean {
  return typeof v === "boolean" ? v : fallback;
}

export function readArray(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}
