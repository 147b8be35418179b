import { parseDong } from "../lib/amount";
import { page, list, bool, num, numOrNull, obj, str, strList, strOrNull, type Rec } from "../lib/read";
import { PRESENCE_LABEL, presenceOf, type Presence, type Tone } from "../lib/vocab";

// ---- The machine as `seller_state` describes it -------------------------------------------------------------

export interface InstallInfo {
  installationId: string;
  providerCode: string;
  version: string;
}

export interface SellerState {
  paused: boolean;
  keepAwake: boolean;
  machineRentalEnabled: boolean;
  installs: InstallInfo[];
  sessions: string[];
  sources: { installationId: string; status: string }[];
}

export function readSellerState(v: unknown): SellerState {
  const r = obj(v);
  return {
    paused: bool(r.paused),
    keepAwake: bool(r.keepAwake),
    machineRentalEnabled: bool(r.machineRentalEnabled),
    installs: list(r.installs, (i) => ({
      installationId: str(i.installationId),
      providerCode: str(i.providerCode),
      version: str(i.version),
    })),
    sessions: strList(r.sessions),
    sources: list(r.sources, (s) => ({ installationId: str(s.installationId), status: str(s.status) })),
  };
}

// Taking customers: the state is known, not paused, and the server lets this machine rent.
export function isReceiving(state: SellerState | null): boolean {
  return !!state && !state.paused && state.machineRentalEnabled;
}

// A rented session's state as the seller's app reports it, in the dashboard's words (an unknown one as it came).
const SESSION_STATE_WORDS: Record<string, string> = {
  connected: "đã kết nối với người thuê",
  "buyer-disconnected": "người thuê mất kết nối",
  "cli-started": "CLI đã khởi chạy",
  "auth-expired": "CLI hết hạn đăng nhập",
  "quota-exhausted": "CLI hết quota",
};

export function sessionStateText(state: string): string {
  return SESSION_STATE_WORDS[state] ?? state;
}

// The line under an active order's buyer: its start, when it has one, and its budget cap.
export function activeOrderLine(scheduledStart: string, cap: string): string {
  return scheduledStart ? `${scheduledStart} · trần ${cap}` : `Trần ${cap}`;
}

export function machineStatus(state: SellerState | null): { presence: Presence; headline: string } {
  if (!isReceiving(state)) return { presence: "paused", headline: "Tạm ngừng nhận khách" };
  if (state!.sessions.length > 0) return { presence: "busy", headline: "Đang phục vụ khách tự động" };
  return { presence: "online", headline: "Đang trực tuyến – sẵn sàng nhận khách" };
}

const SOURCE_TONE: Record<string, Tone> = { Available: "success", Busy: "accent", Degraded: "danger" };

// "claude-code v2.0.14 · Sẵn sàng" with its tone: the status in the words of a machine's presence; an installation
// without a source entry has no status yet.
export function installBadge(install: InstallInfo, state: SellerState): { text: string; tone: Tone } {
  const status = state.sources.find((s) => s.installationId === install.installationId)?.status ?? "";
  const name = `${install.providerCode} v${install.version}`;
  return {
    text: status === "" ? name : `${name} · ${PRESENCE_LABEL[presenceOf(status)]}`,
    tone: Object.prototype.hasOwnProperty.call(SOURCE_TONE, status) ? SOURCE_TONE[status] : "neutral",
  };
}

// ---- Server records --------------------------------------------------------------------------------------------

export interface Earnings {
  net: number;
  orders: number;
  tokens: number;
}

export function readEarnings(v: unknown): Earnings {
  const r = obj(v);
  return { net: num(r.net), orders: num(r.orders), tokens: num(r.totalTokens, num(r.totalCu)) };
}

export interface BankAccount {
  id: string;
  bankName: string;
  accountMasked: string;
  holderName: string;
  isDefault: boolean;
}

export function readBankAccounts(v: unknown): BankAccount[] {
  return list(v, (a) =>
    str(a.id)
      ? {
          id: str(a.id),
          bankName: str(a.bankName),
          accountMasked: str(a.accountMasked),
          holderName: str(a.holderName),
          isDefault: bool(a.isDefault),
        }
      : null,
  );
}

export interface Withdrawal {
  id: string;
  createdAt: string;
  bankName: string;
  accountLast4: string;
  status: string;
  bankRef: string | null;
  amount: number;
}

export function readWithdrawals(v: unknown): Withdrawal[] {
  return page(v, (w) => ({
    id: str(w.id),
    createdAt: str(w.createdAt),
    bankName: str(w.bankName),
    accountLast4: str(w.accountLast4),
    status: str(w.status),
    bankRef: strOrNull(w.bankRef),
    amount: num(w.amount),
  }));
}

// ---- Withdrawals ----------------------------------------------------------------------------------------------

export const MIN_WITHDRAWAL = 50_000;

// The account chosen when the user has not chosen one: the default, else the first.
export function defaultAccountId(accounts: BankAccount[]): string | null {
  return (accounts.find((a) => a.isDefault) ?? accounts[0])?.id ?? null;
}

// Whether the request may be sent: the balances are known and the amount is between the minimum and what is
// available.
export function canWithdraw(available: number | null, amountText: string): boolean {
  const amount = parseDong(amountText);
  return available !== null && amount !== null && amount >= MIN_WITHDRAWAL && amount <= available;
}

export function withdrawalBody(amountText: string, accountId: string | null, code: string) {
  return { amount: parseDong(amountText) ?? 0, bankAccountId: accountId, totp: code.trim() || null };
}

// ---- Providers, machines and listings --------------------------------------------------------------------------

const PROVIDER_NAMES: Record<string, string> = { "claude-code": "Claude Code", "codex-cli": "Codex CLI" };

export function providerName(code: string): string {
  return Object.prototype.hasOwnProperty.call(PROVIDER_NAMES, code) ? PROVIDER_NAMES[code] : code;
}

export interface Provider {
  code: string;
  minPricePer1000Cu: number;
}

export function readProviders(v: unknown): Provider[] {
  return list(v, (p) => (str(p.code) ? { code: str(p.code), minPricePer1000Cu: num(p.minPricePer1000Cu) } : null));
}

export const DEFAULT_PRICE = 5;

// The floor price of a provider (of the first one without a code), 5 when unknown.
export function standardPrice(providers: Provider[], code?: string): number {
  const p = code === undefined ? providers[0] : providers.find((x) => x.code === code);
  return p && p.minPricePer1000Cu > 0 ? p.minPricePer1000Cu : DEFAULT_PRICE;
}

export interface ScheduleEntry {
  dayOfWeek: number;
  startMinute: number;
  endMinute: number;
}

export interface Installation {
  id: string;
  providerName: string;
  providerCode: string;
  status: string;
  schedule: ScheduleEntry[];
}

export interface Machine {
  id: string;
  displayName: string;
  maxConcurrentSessions: number;
  installations: Installation[];
}

function readSchedule(v: unknown): ScheduleEntry[] {
  return list(v, (e) => ({ dayOfWeek: num(e.dayOfWeek, -1), startMinute: num(e.startMinute), endMinute: num(e.endMinute) }));
}

export function readMachines(v: unknown): Machine[] {
  return list(v, (m) =>
    str(m.id)
      ? {
          id: str(m.id),
          displayName: str(m.displayName),
          maxConcurrentSessions: num(m.maxConcurrentSessions, 3),
          installations: list(m.installations, (i) => ({
            id: str(i.id),
            providerName: str(i.providerName, providerName(str(i.providerCode))),
            providerCode: str(i.providerCode),
            status: str(i.status),
            schedule: readSchedule(i.schedule),
          })),
        }
      : null,
  );
}

export interface VerifiedInstallation extends Installation {
  machineName: string;
}

export function verifiedInstallations(machines: Machine[]): VerifiedInstallation[] {
  return machines.flatMap((m) =>
    m.installations.filter((i) => i.status === "Verified").map((i) => ({ ...i, machineName: m.displayName })),
  );
}

export interface Listing {
  id?: string;
  installationId: string;
  title: string;
  description: string;
  models: string[];
  pricePer1000Cu: number;
  minBudget: number;
  maxBudget: number;
  sellerDailyCapVnd: number | null;
  maxDurationMin: number;
  autoAccept: boolean;
  proofImageUrl: string | null;
  status: string;
  providerCode: string;
  moderationNote: string | null;
}

function readListing(l: Rec): Listing | null {
  if (!str(l.id)) return null;
  return {
    id: str(l.id),
    installationId: str(l.installationId),
    title: str(l.title),
    description: str(l.description),
    models: strList(l.models),
    pricePer1000Cu: num(l.pricePer1000Cu),
    minBudget: num(l.minBudget),
    maxBudget: num(l.maxBudget),
    sellerDailyCapVnd: numOrNull(l.sellerDailyCapVnd),
    maxDurationMin: num(l.maxDurationMin),
    autoAccept: bool(l.autoAccept, true),
    proofImageUrl: strOrNull(l.proofImageUrl),
    status: str(l.status),
    providerCode: str(l.providerCode),
    moderationNote: strOrNull(l.moderationNote),
  };
}

export function readListings(v: unknown): Listing[] {
  return page(v, readListing);
}

// A new listing for the first verified installation.
export function newListing(installs: VerifiedInstallation[], price: number): Listing {
  return {
    installationId: installs[0]?.id ?? "",
    title: "Claude Code – Xả quota giá rẻ",
    description: "",
    models: [],
    pricePer1000Cu: price,
    minBudget: 2000,
    maxBudget: 10_000_000,
    sellerDailyCapVnd: 25_000,
    maxDurationMin: 120,
    autoAccept: true,
    proofImageUrl: null,
    status: "Draft",
    providerCode: "",
    moderationNote: null,
  };
}

export function splitModels(text: string): string[] {
  return text
    .split(",")
    .map((m) => m.trim())
    .filter((m) => m !== "");
}

// The body sent on create and update, fields in the server's order, with its defaults for missing values.
export function listingBody(l: Partial<Listing>, modelsText: string, capText: string) {
  return {
    installationId: l.installationId ?? "",
    title: l.title ?? "",
    description: l.description ?? "",
    models: splitModels(modelsText),
    pricePer1000Cu: l.pricePer1000Cu || DEFAULT_PRICE,
    minBudget: l.minBudget || 2000,
    maxBudget: l.maxBudget || 10_000_000,
    sellerDailyCapVnd: parseDong(capText),
    maxDurationMin: l.maxDurationMin || 120,
    autoAccept: l.autoAccept ?? true,
    proofImageUrl: l.proofImageUrl ?? null,
  };
}

// "claude-code · tối thiểu từ 2.000đ · trần bán 25.000đ/ngày · tự nhận đơn"
export function listingLine(l: Listing, dong: (n: number) => string): string {
  const cap = l.sellerDailyCapVnd !== null ? ` · trần bán ${dong(l.sellerDailyCapVnd)}/ngày` : " · không giới hạn ngày";
  return `${l.providerCode} · tối thiểu từ ${dong(l.minBudget)}${cap} · ${l.autoAccept ? "tự nhận đơn" : "duyệt tay"}`;
}

// ---- The weekly schedule grid -----------------------------------------------------------------------------------

export type Grid = boolean[][]; // [day 0 = Sunday … 6][hour 0 … 23]

export const emptyGrid = (): Grid => Array.from({ length: 7 }, () => Array<boolean>(24).fill(false));

// Every hour that an entry touches is on.
export function scheduleToGrid(schedule: ScheduleEntry[]): Grid {
  const grid = emptyGrid();
  for (const e of schedule) {
    if (!Number.isInteger(e.dayOfWeek) || e.dayOfWeek < 0 || e.dayOfWeek > 6) continue;
    const from = Math.max(0, Math.floor(e.startMinute / 60));
    const to = Math.min(24, Math.ceil(e.endMinute / 60));
    for (let h = from; h < to; h++) grid[e.dayOfWeek][h] = true;
  }
  return grid;
}

// Each day's runs of on-hours, in order; an empty grid is an empty schedule (customers whenever online).
export function gridToSchedule(grid: Grid): ScheduleEntry[] {
  const out: ScheduleEntry[] = [];
  grid.forEach((hours, day) => {
    let start = -1;
    for (let h = 0; h <= 24; h++) {
      const on = h < 24 && hours[h];
      if (on && start < 0) start = h;
      if (!on && start >= 0) {
        out.push({ dayOfWeek: day, startMinute: start * 60, endMinute: h * 60 });
        start = -1;
      }
    }
  });
  return out;
}

// ---- The quick setup --------------------------------------------------------------------------------------------

export interface Detected {
  provider: string;
  providerCode: string;
  path: string;
  version: string;
}

export function readDetected(v: unknown): Detected[] {
  return list(v, (d) =>
    str(d.providerCode)
      ? { provider: str(d.provider), providerCode: str(d.providerCode), path: str(d.path), version: str(d.version) }
      : null,
  );
}

export interface ProbeStep {
  key: string;
  label: string;
  ok: boolean;
}

export interface ProbeReport {
  raw: Rec; // sent back unchanged to `seller_register`
  loggedIn: boolean;
  probePassed: boolean;
  failureReason: string | null;
  models: string[];
  steps: ProbeStep[];
}

export function readProbeReport(v: unknown): ProbeReport {
  const r = obj(v);
  return {
    raw: r,
    loggedIn: bool(r.loggedIn),
    probePassed: bool(r.probePassed),
    failureReason: strOrNull(r.failureReason),
    models: strList(r.models),
    steps: list(r.steps, (s) => ({ key: str(s.key), label: str(s.label), ok: bool(s.ok) })),
  };
}

// The installation the quick setup sells: the verified one of the chosen provider, else the first; none when the
// registration gave back no installation.
export function pickInstallation(registered: unknown, providerCode: string): string | null {
  const installs = list(obj(obj(registered).machine).installations, (i) => ({
    id: str(i.id),
    providerCode: str(i.providerCode),
    status: str(i.status),
  })).filter((i) => i.id !== "");
  const found = installs.find((i) => i.providerCode === providerCode && i.status === "Verified") ?? installs[0];
  return found ? found.id : null;
}

export const CAP_PRESETS: { label: string; value: string }[] = [
  { label: "10.000đ / ngày", value: "10000" },
  { label: "25.000đ / ngày", value: "25000" },
  { label: "50.000đ / ngày", value: "50000" },
  { label: "Không giới hạn", value: "" },
];

// ---- Quick setup run again ---------------------------------------------------------------------------------------

// What the quick setup knows of this machine before it runs: the server's record of it (from `seller_sync`, null
// when it was never registered) and the seller's listings.
export interface SetupMachine {
  machine: Machine | null;
  listings: Listing[];
}

export function readSyncedMachine(answer: unknown): Machine | null {
  return readMachines([obj(answer).machine])[0] ?? null;
}

// One provider of this machine as the setup tells it: registered (an installation on the server), verified, and the
// listing (the first) that sells it.
export interface ProviderSetup {
  providerCode: string;
  registered: boolean;
  verified: boolean;
  listing: Listing | null;
}

// Each provider detected here or registered for this machine, detected ones first.
export function providerSetups(setup: SetupMachine, detected: Detected[]): ProviderSetup[] {
  const installations = setup.machine?.installations ?? [];
  const codes = [...new Set([...detected.map((d) => d.providerCode), ...installations.map((i) => i.providerCode)])];
  return codes.map((code) => {
    const mine = installations.filter((i) => i.providerCode === code);
    const ids = new Set(mine.map((i) => i.id));
    return {
      providerCode: code,
      registered: mine.length > 0,
      verified: mine.some((i) => i.status === "Verified"),
      listing: setup.listings.find((l) => ids.has(l.installationId)) ?? null,
    };
  });
}

// The machine name sent on registration: the typed one, else the one the server has for this machine (a run
// again never renames it), else empty (the native side takes the host name).
export function registrationName(typed: string, machine: Machine | null): string {
  return typed.trim() || machine?.displayName.trim() || "";
}
