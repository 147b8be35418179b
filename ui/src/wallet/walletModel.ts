import { isRecord, readArray, readNumber, readText } from "../lib/read";

// The wallet's balances, each 0 when the server left it out.
export interface Balances {
  credit: number;
  reserved: number;
  earningsAvailable: number;
  earningsPending: number;
  payoutPending: number;
}

export interface WalletEntry {
  id: string;
  accountCode: string | null;
  type: string;
  description: string;
  amount: number;
  balanceAfter: number;
  createdAt: string;
}

export interface Wallet {
  balances: Balances;
  entries: WalletEntry[];
}

export interface Topup {
  qrImageUrl: string;
  bankName: string;
  accountNumber: string;
  amount: number;
  code: string;
  expiresAt: string;
}

export const TOPUP_PRESETS = [10_000, 20_000, 50_000, 100_000, 200_000] as const;
export const MIN_TOPUP = 10_000;

function readEntry(v: unknown, index: number): WalletEntry {
  const r = isRecord(v) ? v : {};
  const code = readText(r.accountCode);
  return {
    id: readText(r.id) || `#${index}`,
    accountCode: code || null,
    type: readText(r.type),
    description: readText(r.description),
    amount: readNumber(r.amount),
    balanceAfter: readNumber(r.balanceAfter),
    createdAt: readText(r.createdAt),
  };
}

export function readWallet(v: unknown): Wallet {
  const r = isRecord(v) ? v : {};
  const b = isRecord(r.balances) ? r.balances : {};
  return {
    balances: {
      credit: readNumber(b.credit),
      reserved: readNumber(b.reserved),
      earningsAvailable: readNumber(b.earningsAvailable),
      earningsPending: readNumber(b.earningsPending),
      payoutPending: readNumber(b.payoutPending),
    },
    entries: readArray(r.entries).map(readEntry),
  };
}

// The buyer's movements: credit and held credit (an entry without an account counts as credit).
export function creditEntries(entries: WalletEntry[]): WalletEntry[] {
  return entries.filter((e) => e.accountCode === null || e.accountCode === "CREDIT" || e.accountCode === "RESERVED");
}

// The seller's movements: pending and available earnings.
export function earningsEntries(entries: WalletEntry[]): WalletEntry[] {
  return entries.filter((e) => e.accountCode === "EARNINGS_PENDING" || e.accountCode === "EARNINGS_AVAILABLE");
}

export function readTopup(v: unknown): Topup | null {
  if (!isRecord(v)) return null;
  return {
    qrImageUrl: readText(v.qrImageUrl),
    bankName: readText(v.bankName),
    accountNumber: readText(v.accountNumber),
    amount: readNumber(v.amount),
    code: readText(v.code),
    expiresAt: readText(v.expiresAt),
  };
}

// Whether a "topup.completed" event is the shown top-up's (or, with nothing shown, any top-up's). An event naming
// another code (an older top-up paid late) reloads the balance but leaves the QR being paid on screen.
export function completesShown(event: unknown, shown: Topup | null): boolean {
  const code = isRecord(event) ? readText(event.code) : "";
  return !shown || !code || !shown.code || code === shown.code;
}
