// Number, money, time and token texts in the Vietnamese style: "." groups thousands, "," separates decimals.
// Built by hand rather than with Intl so the page reads the same in every web view.

// Rounds half away from zero (2.5 → 3, −2.5 → −3).
export function roundHalfUp(x: number): number {
  return Math.sign(x) * Math.floor(Math.abs(x) + 0.5);
}

// Groups the integer part of a number; decimals, if given, follow a comma.
export function groupNumber(n: number, maxDecimals = 0): string {
  if (!Number.isFinite(n)) return "0";
  const factor = 10 ** maxDecimals;
  const scaled = roundHalfUp(n * factor);
  const negative = scaled < 0;
  const abs = Math.abs(scaled);
  const whole = Math.floor(abs / factor);
  let fraction = maxDecimals > 0 ? String(abs - whole * factor).padStart(maxDecimals, "0") : "";
  fraction = fraction.replace(/0+$/, "");
  const grouped = String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return (negative ? "-" : "") + grouped + (fraction ? "," + fraction : "");
}

// Every amount on the page is written one way, "50.000đ" (the sign every screen's own texts use): `formatDong`,
// `formatMoney` and `MoneyAmount` all end in `DONG_SIGN`.
export const DONG_SIGN = "đ";

// "50.000đ".
export function formatDong(amount: number): string {
  return `${groupNumber(roundHalfUp(amount))}${DONG_SIGN}`;
}

// "50.000đ", or "50.000" without the sign.
export function formatMoney(amount: number, withSymbol = true): string {
  return withSymbol ? formatDong(amount) : groupNumber(roundHalfUp(amount));
}

// The server prices per 1000 CU; screens show the price per million tokens.
export function pricePerMillion(pricePer1000Cu: number): number {
  return roundHalfUp(pricePer1000Cu * 1000);
}

const two = (n: number) => String(n).padStart(2, "0");

// "mm:ss", or "h:mm:ss" from one hour on; negative counts as zero.
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const secs = s % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(secs)}` : `${two(minutes)}:${two(secs)}`;
}

function parseTime(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// "14:05 09/12/2026" in local time, the order the Vietnamese locale uses.
export function formatDateTime(value: string | number | Date | null | undefined): string {
  const d = parseTime(value);
  if (!d) return typeof value === "string" ? value : "";
  return `${two(d.getHours())}:${two(d.getMinutes())} ${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}`;
}

// "9/12/2026", the locale's short numeric date.
export function formatDate(value: string | number | Date | null | undefined): string {
  const d = parseTime(value);
  if (!d) return typeof value === "string" ? value : "";
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()}`;
}

// A token count as a number text and its unit: {value: "2,35", unit: " triệu token"}.
export function tokenCountParts(count: number): { value: string; unit: string } {
  const n = Math.max(0, roundHalfUp(Number.isFinite(count) ? count : 0));
  if (n >= 1_000_000) return { value: groupNumber(n / 1_000_000, 2), unit: " triệu token" };
  if (n >= 1_000) return { value: groupNumber(roundHalfUp(n / 1000)), unit: "k token" };
  return { value: groupNumber(n), unit: " token" };
}

export function formatTokens(count: number): string {
  const { value, unit } = tokenCountParts(count);
  return value + unit;
}

// How much a listing has been used: "Mới mở bán", "12 lần thuê" or "12 lần thuê · 340 lượt AI".
export function usageText(rentals?: number | null, aiTurns?: number | null): string {
  const r = rentals ?? 0;
  const t = aiTurns ?? 0;
  if (r <= 0 && t <= 0) return "Mới mở bán";
  if (t > 0) return `${groupNumber(r)} lần thuê · ${groupNumber(t)} lượt AI`;
  return `${groupNumber(r)} lần thuê`;
}
