import { useEffect, useRef, useState } from "react";
import { usePolling } from "../hooks/usePolling";
import { useServerEvent } from "../hooks/useServerEvent";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import {
  Badge,
  Button,
  Callout,
  Card,
  CardHeader,
  DataTable,
  Field,
  MoneyAmount,
  PageHeader,
  Select,
  Stat,
  TextField,
  type Column,
} from "../kit";
import { readAmount } from "../lib/amount";
import { formatDateTime, formatDong } from "../lib/format";
import { walletEntryLabel, withdrawalStatus, type Tone } from "../lib/vocab";
import { apiClient } from "../native/api";
import { errorText } from "../native/invoke";
import { openWebsitePage } from "../native/website";
import { earningsEntries, readWallet, type WalletEntry } from "../wallet/walletModel";
import {
  MIN_WITHDRAWAL,
  canWithdraw,
  defaultAccountId,
  readBankAccounts,
  readWithdrawals,
  withdrawalBody,
  type Withdrawal,
} from "./sellerModel";

const WITHDRAWAL_COLUMNS: Column<Withdrawal>[] = [
  { key: "at", header: "Ngày", cell: (w) => formatDateTime(w.createdAt) },
  { key: "bank", header: "Ngân hàng", cell: (w) => `${w.bankName} · ••••${w.accountLast4}` },
  {
    key: "status",
    header: "Trạng thái",
    cell: (w) => {
      const word = withdrawalStatus(w.status);
      return (
        <div className="flex flex-col items-start gap-1">
          <Badge tone={word.tone}>{word.label}</Badge>
          {w.bankRef && <span className="selectable font-mono text-[11px] text-muted">{w.bankRef}</span>}
        </div>
      );
    },
  },
  { key: "amount", header: "Số tiền", align: "right", cell: (w) => <MoneyAmount amount={w.amount} size="sm" /> },
];

const ENTRY_COLUMNS: Column<WalletEntry>[] = [
  { key: "at", header: "Thời gian", cell: (e) => formatDateTime(e.createdAt) },
  { key: "type", header: "Loại", cell: (e) => walletEntryLabel("seller", e) },
  { key: "amount", header: "Số tiền", align: "right", cell: (e) => <MoneyAmount amount={e.amount} signed size="sm" /> },
  { key: "after", header: "Số dư", align: "right", cell: (e) => <MoneyAmount amount={e.balanceAfter} size="sm" /> },
];

export function SellerEarnings() {
  const wallet = usePolling("/api/v1/wallet?take=100");
  const accountsReply = usePolling("/api/v1/bank-accounts");
  const withdrawalsReply = usePolling("/api/v1/wallet/withdrawals");
  const [amountText, setAmountText] = useState("");
  const [accountId, setAccountId] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const [message, setMessage] = useState<{ tone: Tone; text: string } | null>(null);
  // A retry of the same request keeps its idempotency key; a changed amount, account or code is a new request.
  const send = useSubmitOnce();

  useServerEvent(["wallet.updated", "order.updated"], () => {
    void wallet.reload();
    void withdrawalsReply.reload();
  });

  const balances = wallet.data !== null ? readWallet(wallet.data).balances : null;
  const available = balances ? balances.earningsAvailable : null;
  const accounts = readBankAccounts(accountsReply.data);
  const chosen = accountId ?? defaultAccountId(accounts);

  const amount = readAmount(amountText);
  // The amount starts as everything available once that reaches the minimum. Only until the user touches the field
  // or sends a request: a field the user emptied stays empty, and it is never filled with the balance from before
  // a withdrawal.
  const touched = useRef(false);
  useEffect(() => {
    if (touched.current || available === null || available < MIN_WITHDRAWAL) return;
    setAmountText((t) => (t === "" ? String(available) : t));
  }, [available]);

  // A new request being written: the last one's success no longer stands above it (beside the new amount's refusal).
  const editing = () => setMessage((m) => (m?.tone === "success" ? null : m));

  // The guard holds until the request's answer is shown, the fields are cleared and the balances read again.
  async function withdraw() {
    if (!canWithdraw(available, amountText)) return;
    setMessage(null);
    const body = withdrawalBody(amountText, chosen, code);
    const outcome = await send.run(async (idempotencyKey) => {
      await apiClient.post("/api/v1/wallet/withdrawals", body, { idempotencyKey });
      touched.current = true;
      setMessage({
        tone: "success",
        text: "Đã gửi yêu cầu rút doanh thu. Hệ thống sẽ chuyển khoản gộp về ngân hàng của bạn.",
      });
      setAmountText("");
      setCode("");
      await Promise.all([wallet.reload(), withdrawalsReply.reload()]);
    }, body);
    if (outcome.status === "failed") setMessage({ tone: "danger", text: errorText(outcome.error) });
  }

  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        title="Doanh thu & Rút tiền"
        description="Doanh thu từ các phiên tự động cộng dồn ở đây. Bạn không cần kiểm tra từng đơn nhỏ — đủ ngưỡng thì rút 1 lần về ngân hàng."
      />
      <div className="grid gap-6 lg:grid-cols-2">
        <Card className="flex flex-col gap-5 p-5">
          <div className="grid grid-cols-2 gap-4">
            <div className="col-span-2">
              <Stat label="Có thể rút ngay" value={<MoneyAmount amount={balances?.earningsAvailable ?? 0} size="xl" />} />
            </div>
            <Stat
              label="Đang chờ mở khóa"
              value={<MoneyAmount amount={balances?.earningsPending ?? 0} size="lg" />}
              hint="Sau thời gian giữ an toàn"
            />
            <Stat label="Đang chờ chuyển" value={<MoneyAmount amount={balances?.payoutPending ?? 0} size="lg" />} />
          </div>
          <Callout>
            Sàn tự động khấu trừ 15% hoa hồng trên doanh thu thực tế của từng phiên. Bạn không bao giờ bị âm sổ phí hay
            phải nạp tiền trước để nhận khách.
          </Callout>
        </Card>
        <Card>
          <CardHeader title="Rút doanh thu về ngân hàng" description="Tối thiểu 50.000đ mỗi lần rút." />
          <div className="flex flex-col gap-4 p-5">
            {message && <Callout tone={message.tone}>{message.text}</Callout>}
            {accounts.length === 0 ? (
              <>
                <p className="text-sm text-muted">
                  Bạn chưa thêm tài khoản ngân hàng nhận tiền (chỉ cần thêm khi rút, không cần khi bật cho thuê).
                </p>
                <Button variant="outline" onClick={() => openWebsitePage("/app/bank-accounts")}>
                  Thêm tài khoản ngân hàng
                </Button>
              </>
            ) : (
              <>
                <Field label="Tài khoản nhận">
                  <Select name="bankAccount" value={chosen ?? ""} onChange={(e) => {
                      editing();
                      setAccountId(e.target.value);
                    }}
                  >
                    {accounts.map((a) => (
                      <option key={a.id} value={a.id}>
                        {`${a.bankName} · ${a.accountMasked} · ${a.holderName}`}
                      </option>
                    ))}
                  </Select>
                </Field>
                <Field label="Số tiền muốn rút (đ)" hint={`Khả dụng: ${formatDong(available ?? 0)}`} error={amount.error}>
                  <TextField
                    name="amount"
                    inputMode="numeric"
                    placeholder="50000"
                    value={amountText}
                    invalid={amount.error !== null}
                    onChange={(e) => {
                      touched.current = true;
                      editing();
                      setAmountText(e.target.value);
                    }}
                  />
                </Field>
                <Field label="Mã 2FA (nếu đã bật)" optional>
                  <TextField
                    name="totp"
                    inputMode="numeric"
                    autoComplete="one-time-code"
                    maxLength={6}
                    placeholder="6 số"
                    value={code}
                    onChange={(e) => {
                      editing();
                      setCode(e.target.value);
                    }}
                  />
                </Field>
                <Button
                  fullWidth
                  loading={send.busy}
                  disabled={send.busy || !canWithdraw(available, amountText)}
                  onClick={() => void withdraw()}
                >
                  Gửi yêu cầu rút tiền
                </Button>
              </>
            )}
          </div>
        </Card>
      </div>
      <Card>
        <CardHeader title="Yêu cầu rút tiền" />
        <DataTable
          columns={WITHDRAWAL_COLUMNS}
          rows={readWithdrawals(withdrawalsReply.data)}
          rowKey={(w) => w.id}
          loading={withdrawalsReply.loading}
          empty={<p className="px-5 py-8 text-center text-sm text-muted">Chưa có yêu cầu rút tiền</p>}
        />
      </Card>
      <Card>
        <CardHeader title="Biến động doanh thu" />
        <DataTable
          columns={ENTRY_COLUMNS}
          rows={wallet.data !== null ? earningsEntries(readWallet(wallet.data).entries) : []}
          rowKey={(e) => e.id}
          loading={wallet.loading}
          empty={<p className="px-5 py-8 text-center text-sm text-muted">Chưa có giao dịch</p>}
        />
      </Card>
    </div>
  );
}
