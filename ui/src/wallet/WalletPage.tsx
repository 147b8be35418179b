import { CheckCircle2, Copy } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useCountdown } from "../hooks/useCountdown";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { useServerEvent } from "../hooks/useServerEvent";
import { Badge, Button, Callout, Card, CardHeader, DataTable, Field, MoneyAmount, PageHeader, Stat, TextField, cx, type Column } from "../kit";
import { readAmount } from "../lib/amount";
import { formatDateTime, formatDong, formatDuration } from "../lib/format";
import { walletEntryLabel } from "../lib/vocab";
import { apiClient } from "../native/api";
import { errorText } from "../native/invoke";
import {
  completesShown,
  creditEntries,
  MIN_TOPUP,
  readTopup,
  readWallet,
  TOPUP_PRESETS,
  type Topup,
  type Wallet,
  type WalletEntry,
} from "./walletModel";

const WALLET_PATH = "/api/v1/wallet?take=100";

// The wallet as last read; a failed read leaves the balances at 0 and the table empty.
function useWallet() {
  const [wallet, setWallet] = useState<Wallet | null>(null);
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);
  const load = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const answer = readWallet(await apiClient.get(WALLET_PATH));
      if (mine === generation.current) setWallet(answer);
    } catch {
      // The last balances stay.
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
    return () => {
      generation.current += 1;
    };
  }, [load]);
  return { wallet, loading, reload: load };
}

function Countdown({ expiresAt }: { expiresAt: string }) {
  const seconds = useCountdown(expiresAt);
  return <>{seconds > 0 ? formatDuration(seconds) : "đã hết hạn"}</>;
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 py-1.5 text-sm">
      <span className="text-muted">{label}</span>
      <span className="min-w-0 text-right text-fg">{children}</span>
    </div>
  );
}

function TopupView({ topup, onDrop }: { topup: Topup; onDrop: () => void }) {
  const [copied, setCopied] = useState(false);
  async function copy() {
    try {
      await navigator.clipboard.writeText(topup.code);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  }
  return (
    <div className="flex flex-col gap-4">
      {topup.qrImageUrl && (
        <img
          src={topup.qrImageUrl}
          alt={`Mã QR chuyển khoản ${topup.code}`}
          className="mx-auto w-48 rounded-md border border-border bg-white p-2"
        />
      )}
      <div className="divide-y divide-border">
        <Row label="Ngân hàng">{topup.bankName}</Row>
        <Row label="Số tài khoản">
          <span className="selectable font-mono">{topup.accountNumber}</span>
        </Row>
        <Row label="Số tiền">
          <MoneyAmount amount={topup.amount} />
        </Row>
        <Row label="Nội dung">
          <span className="flex items-center justify-end gap-2">
            <span className="selectable font-mono font-bold">{topup.code}</span>
            <Button size="sm" variant="outline" leftIcon={<Copy size={14} aria-hidden />} onClick={() => void copy()}>
              {copied ? "Đã sao chép" : "Sao chép"}
            </Button>
          </span>
        </Row>
      </div>
      <p className="text-sm text-muted">
        Đang chờ chuyển khoản · <Countdown expiresAt={topup.expiresAt} />
      </p>
      <Button variant="ghost" onClick={onDrop}>
        Tạo mã khác
      </Button>
    </div>
  );
}

function TopupForm({ onCreated, onError }: { onCreated: (t: Topup) => void; onError: (text: string | null) => void }) {
  const [amountText, setAmountText] = useState("50000");
  const { busy, run } = useSubmitOnce();
  const reading = readAmount(amountText);
  const amount = reading.value ?? 0;

  async function create() {
    if (reading.value === null || amount < MIN_TOPUP) return;
    const body = { amount };
    // The QR replaces the form before another click counts.
    const outcome = await run(async (idempotencyKey) => {
      onError(null);
      const topup = readTopup(await apiClient.post("/api/v1/topups", body, { idempotencyKey }));
      if (!topup) throw new Error("Máy chủ không trả về mã nạp.");
      onCreated(topup);
    }, body);
    if (outcome.status === "failed") onError(errorText(outcome.error));
  }

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap gap-2">
        {TOPUP_PRESETS.map((preset) => (
          <button
            key={preset}
            type="button"
            aria-pressed={amount === preset}
            onClick={() => setAmountText(String(preset))}
            className={cx(
              "rounded-full border px-3 py-1 text-sm tabular-nums",
              amount === preset ? "border-accent bg-accent-soft text-accent" : "border-border text-fg hover:bg-bg-subtle",
            )}
          >
            {formatDong(preset)}
          </button>
        ))}
      </div>
      <Field label="Số tiền (đ)" hint="Tối thiểu 10.000đ" error={reading.error}>
        <TextField
          name="amount"
          inputMode="numeric"
          value={amountText}
          invalid={reading.error !== null}
          onChange={(e) => setAmountText(e.target.value)}
        />
      </Field>
      <Button fullWidth loading={busy} disabled={busy || amount < MIN_TOPUP} onClick={() => void create()}>
        Tạo mã QR nạp Credit
      </Button>
    </div>
  );
}

const COLUMNS: Column<WalletEntry>[] = [
  { key: "at", header: "Thời gian", cell: (e) => formatDateTime(e.createdAt) },
  {
    key: "account",
    header: "Ví",
    // An entry without an account shows no badge rather than an empty one.
    cell: (e) => e.accountCode && <Badge tone={e.accountCode === "CREDIT" ? "accent" : "neutral"}>{e.accountCode}</Badge>,
  },
  { key: "type", header: "Loại", cell: (e) => walletEntryLabel("buyer", e) },
  { key: "amount", header: "Số tiền", align: "right", cell: (e) => <MoneyAmount amount={e.amount} signed size="sm" /> },
  { key: "after", header: "Số dư sau", align: "right", cell: (e) => <MoneyAmount amount={e.balanceAfter} size="sm" /> },
];

export function WalletPage() {
  const { wallet, loading, reload } = useWallet();
  const [topup, setTopup] = useState<Topup | null>(null);
  const [completed, setCompleted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef<Topup | null>(null);
  shown.current = topup;

  useServerEvent(["topup.completed", "wallet.updated"], (type, payload) => {
    if (type === "topup.completed" && completesShown(payload, shown.current)) setCompleted(true);
    void reload();
  });

  const balances = wallet?.balances;
  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        title="Ví Credit"
        description="Nạp Credit 1 lần qua VietQR. Mọi gói trên Pelko đảm bảo rẻ hơn chính hãng 22%–85% và số dư không hết hạn theo tháng."
      />
      <div className="grid gap-6 lg:grid-cols-2">
        <Card className="flex flex-col gap-5 p-5">
          <div className="grid grid-cols-2 gap-4">
            <Stat label="Credit khả dụng" value={<MoneyAmount amount={balances?.credit ?? 0} size="xl" />} hint="Dùng để thuê AI" />
            <Stat label="Đang tạm giữ" value={<MoneyAmount amount={balances?.reserved ?? 0} size="xl" />} hint="Trong các phiên đang chạy" />
          </div>
          <Callout>
            Credit chỉ dùng để chi trả phiên AI trên Pelko (không rút tiền mặt). Khi phiên kết thúc sớm hoặc Seller hết
            quota giữa chừng, ngân sách chưa dùng tự động hoàn về Credit ngay lập tức.
          </Callout>
        </Card>
        <Card>
          <CardHeader title="Nạp Credit qua VietQR" description="Tự động cộng trong vài giây qua SePay." />
          <div className="flex flex-col gap-4 p-5">
            {error && <Callout tone="danger">{error}</Callout>}
            {completed ? (
              <div className="flex flex-col items-center gap-3 py-6 text-center">
                <CheckCircle2 size={40} className="text-success" aria-hidden />
                <p className="font-semibold text-fg">Nạp Credit thành công</p>
                <Button
                  onClick={() => {
                    setCompleted(false);
                    setTopup(null);
                  }}
                >
                  Nạp thêm
                </Button>
              </div>
            ) : topup ? (
              <TopupView topup={topup} onDrop={() => setTopup(null)} />
            ) : (
              <TopupForm onCreated={setTopup} onError={setError} />
            )}
          </div>
        </Card>
      </div>
      <Card>
        <CardHeader title="Lịch sử giao dịch Credit" />
        <DataTable
          columns={COLUMNS}
          rows={wallet ? creditEntries(wallet.entries) : []}
          rowKey={(e) => e.id}
          loading={loading}
          empty={<p className="px-5 py-8 text-center text-sm text-muted">Chưa có giao dịch nào</p>}
        />
      </Card>
    </div>
  );
}
