// Money typed or pasted by the user: whole đồng. One reader for every amount field, so that "50.000", "50,000",
// "50 000", "５００００" and "50,000.00" all mean 50000, and anything it cannot read exactly is refused with a
// message, never stripped into another number.

export interface AmountReading {
  // The amount: null when the field is empty or refused.
  value: number | null;
  // Why the text is refused (shown under the field); null when it is empty or read.
  error: string | null;
}

export const AMOUNT_ERRORS = {
  sign: "Số tiền không được có dấu cộng hoặc trừ.",
  exponent: "Hãy nhập đủ các chữ số, không dùng ký hiệu mũ (e).",
  characters: "Số tiền chỉ gồm chữ số, có thể ngăn cách hàng nghìn bằng dấu chấm, dấu phẩy hoặc khoảng trắng.",
  fraction: "Số tiền tính bằng đồng chẵn, không có phần lẻ sau dấu thập phân.",
  grouping: "Dấu ngăn cách hàng nghìn đặt sai chỗ (ví dụ đúng: 50.000).",
  tooLarge: "Số tiền quá lớn.",
} as const;

const EMPTY: AmountReading = { value: null, error: null };
const refused = (error: string): AmountReading => ({ value: null, error });

// Spaces people and other programs put between groups of digits (no-break and thin spaces among them).
const SPACES = /[\s\u00a0\u2007\u2009\u202f]/g;
// The unit written after the number, as this app and banks show it.
const UNIT = /\s*(đ|₫|vnđ|vnd)$/iu;

export function readAmount(typed: string): AmountReading {
  // NFKC turns full-width digits and marks (１２，０００) into their plain forms.
  const text = typed.normalize("NFKC").trim().replace(UNIT, "").trim();
  if (text === "") return EMPTY;
  if (/^[+\-−]/.test(text)) return refused(AMOUNT_ERRORS.sign);
  if (/^[\d.,]+e[+\-]?\d+$/i.test(text)) return refused(AMOUNT_ERRORS.exponent);
  if (!/^\d[\d.,\s\u00a0\u2007\u2009\u202f]*$/.test(text)) return refused(AMOUNT_ERRORS.characters);

  // The separators in order. The last one starts a decimal part when one or two digits follow it and it is not the
  // mark between the groups ("50.000,00", "1.5"); three digits after it make it a group ("50.000").
  const compact = text.replace(SPACES, " ");
  if (/[.,]$|[.,]\s|\s[.,]|\s\s/.test(compact)) return refused(AMOUNT_ERRORS.grouping);
  const marks = compact.replace(/\d+/g, "");
  let whole = compact;
  let fraction = "";
  const last = Math.max(compact.lastIndexOf("."), compact.lastIndexOf(","));
  if (last >= 0) {
    const mark = compact[last];
    const tail = compact.slice(last + 1);
    const decimal = !marks.slice(0, -1).includes(mark) && tail.length <= 2;
    if (decimal) {
      whole = compact.slice(0, last);
      fraction = tail;
    }
  }
  if (!/^\d{1,3}(([.,\s])\d{3}(\2\d{3})*)?$/.test(whole) && !/^\d+$/.test(whole))
    return refused(AMOUNT_ERRORS.grouping);
  if (/[^0]/.test(fraction)) return refused(AMOUNT_ERRORS.fraction);
  const digits = whole.replace(/\D/g, "").replace(/^0+(?=\d)/, "");
  const value = Number(digits);
  if (digits.length > 16 || !Number.isSafeInteger(value)) return refused(AMOUNT_ERRORS.tooLarge);
  return { value, error: null };
}

// The amount a typed text stands for: null when empty or refused.
export function parseDong(text: string): number | null {
  return readAmount(text).value;
}

// An amount may be sent only as a safe, non-negative integer.
export function isSendableDong(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}
