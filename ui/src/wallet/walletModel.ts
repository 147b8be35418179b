import { list, num, obj, str, type Rec } from "../lib/read";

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

function readEntry(r: Rec, index: number): WalletEntry {
  const code = str(r.accountCode);
  return {
    id: str(r.id) || `#${index}`,
    accountCode: code || null,
    type: str(r.type),
    description: str(r.description),
    amount: num(r.amount),
    balanceAfter: num(r.balanceAfter),
    createdAt: str(r.createdAt),
  };
}

export function readWallet(v: unknown): Wallet {
  const r = obj(v);
  const b = obj(r.balances);
  return {
    balances: {
      credit: num(b.credit),
      reserved: num(b.reserved),
      earningsAvailable: num(b.earningsAvailable),
      earningsPending: num(b.earningsPending),
      payoutPending: num(b.payoutPending),
    },
    entries: list(r.entries, (e) => e).map(readEntry),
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
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const r = obj(v);
  return {
    qrImageUrl: str(r.qrImageUrl),
    bankName: str(r.bankName),
    accountNumber: str(r.accountNumber),
    amount: num(r.amount),
    code: str(r.code),
    expiresAt: str(r.expiresAt),
  };
}

// Whether a "topup.completed" event is the shown top-up's (or, with nothing shown, any top-up's). An event naming
// another code (an older top-up paid late) reloads the balance but leaves the QR being paid on screen.
export function completesShown(event: unknown, shown: Topup | null): boolean {
  const code = str(obj(event).code);
  return !shown || !code || !shown.code || code === shown.code;
}
