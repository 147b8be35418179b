// Amounts typed by the user: whole đồng, digits only. Twelve digits reach far beyond any real amount and stay
// well inside the integers a number holds exactly, so nothing above Number.MAX_SAFE_INTEGER is ever sent.
export const MAX_AMOUNT_DIGITS = 12;

// The digits of what was typed, at most twelve of them.
export function amountDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, MAX_AMOUNT_DIGITS);
}

// The typed amount as a number; an empty text counts 0.
export function amountValue(text: string): number {
  const digits = amountDigits(text);
  return digits ? Number(digits) : 0;
}

// The amount as a number, or null when nothing was typed (an optional limit left empty).
export function optionalAmount(text: string): number | null {
  const digits = amountDigits(text);
  return digits ? Number(digits) : null;
}
