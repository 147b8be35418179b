// Money typed by the user: whole đồng, digits only, never above what a number holds exactly.

// Keeps only the digits of a typed text, without leading zeros, cut to the longest run that can stay exact
// (16 digits).
export function digitsOnly(text: string): string {
  const digits = text.replace(/\D+/g, "").replace(/^0+(?=\d)/, "");
  return digits.slice(0, 16);
}

// The amount a typed text stands for: null when empty or beyond Number.MAX_SAFE_INTEGER; otherwise an integer ≥ 0.
export function parseDong(text: string): number | null {
  const digits = digitsOnly(text);
  if (digits === "") return null;
  const n = Number(digits);
  return Number.isSafeInteger(n) ? n : null;
}

// An amount may be sent only as a safe, non-negative integer.
export function isSendableDong(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}
