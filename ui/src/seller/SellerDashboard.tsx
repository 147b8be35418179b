import { ArrowRight } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Link } from "react-router";
import { useLatest } from "../hooks/useLatest";
import { usePolling } from "../hooks/usePolling";
import { useServerEvent } from "../hooks/useServerEvent";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { Badge, Button, Callout, Card, CardHeader, EmptyState, MoneyAmount, PageHeader, PresenceDot, Spinner, Stat, Switch } from "../kit";
import { formatDateTime, formatDong, formatTokens, groupNumber } from "../lib/format";
import { apiClient, apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import { readWallet } from "../wallet/walletModel";
import { readOrders, type Order } from "../orders/order";
import { activeOrderLine, installBadge, machineStatus, readEarnings, sessionStateText, type Earnings } from "./sellerModel";
import { useSellerState } from "./useSellerState";

const DAY_MS = 86_400_000;
const startOfToday = () => {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  return d;
};
const weekAgo = () => new Date(Date.now() - 7 * DAY_MS);

// The earnings since a time computed anew at each request (local midnight, or 7 days back), every minute.
function useEarnings(from: () => Date): { earnings: Earnings | null; reload: () => void } {
  const [earnings, setEarnings] = useState<Earnings | null>(null);
  const latest = useLatest();
  const load = useCallback(() => {
    const path = `/api/v1/seller/earnings?from=${encodeURIComponent(from().toISOString())}`;
    latest.run(() => apiClient.get(path)).then(
      (answer) => answer.current && setEarnings(readEarnings(answer.value)),
      () => {},
    );
  }, [from, latest]);
  useEffect(() => {
    load();
    const timer = window.setInterval(() => !document.hidden && load(), 60_000);
    return () => window.clearInterval(timer);
  }, [load]);
  return { earnings, reload: load };
}

function OrderRow({ children }: { children: React.ReactNode }) {
  return <div className="flex items-center justify-between gap-4 px-5 py-3 text-sm">{children}</div>;
}

export function SellerDashboard() {
  const seller = useSellerState();
  const { state, sessionStates } = seller;
  const wallet = usePolling("/api/v1/wallet?take=10", 30_000);
  const today = useEarnings(startOfToday);
  const week = useEarnings(weekAgo);
  const orders = usePolling("/api/v1/orders?role=seller&status=active", 15_000);
  const accept = useSubmitOnce();

  useServerEvent(["rental.offer", "order.updated", "wallet.updated"], (type) => {
    if (type === "wallet.updated") {
      void wallet.reload();
      today.reload();
      week.reload();
    } else {
      void orders.reload();
    }
  });

  if (state && state.installs.length === 0) {
    return (
      <div className="flex flex-col gap-6">
        <PageHeader title="Cho thuê" />
        <Card>
          <EmptyState
            title="Máy này chưa được thiết lập"
            description="Chỉ cần 1 chạm để kiểm tra Claude Code / Codex CLI và bắt đầu xả quota dư tự động."
            action={
              <Link
                to="/seller/setup"
                className="inline-flex h-9 items-center gap-2 rounded-md bg-accent px-3.5 text-sm font-medium text-accent-fg hover:bg-accent-hover"
              >
                Thiết lập nhanh trong 1 phút <ArrowRight size={16} aria-hidden />
              </Link>
            }
          />
        </Card>
      </div>
    );
  }

  const status = machineStatus(state);
  const balances = wallet.data ? readWallet(wallet.data).balances : null;
  const active: Order[] = readOrders(orders.data);
  const waiting = active.filter((o) => o.status === "AwaitingSellerConfirm");
  const running = active.filter((o) => o.status === "Confirmed" || o.status === "InProgress");
  const states = Object.values(sessionStates).map(sessionStateText);
  const pendingEarnings = balances?.earningsPending ?? 0;

  async function acceptOrder(id: string) {
    const outcome = await accept.run(async () => {
      await apiClient.post(apiPath`/api/v1/seller/orders/${id}/accept`, {});
      await orders.reload();
    });
    if (outcome.status === "failed") seller.setError(errorText(outcome.error));
  }

  return (
    <div className="flex flex-col gap-6">
      <PageHeader title="Bảng điều khiển" />
      {seller.error && <Callout tone="danger">{seller.error}</Callout>}
      <Card className="flex flex-col gap-5 p-5">
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div className="flex min-w-0 flex-col gap-2">
            {state ? (
              <div className="flex items-center gap-2.5">
                <PresenceDot presence={status.presence} hideLabel />
                <h2 className="text-lg font-semibold text-fg">{status.headline}</h2>
              </div>
            ) : seller.readError ? (
              <div role="alert">
                <h2 className="text-lg font-semibold text-danger">Chưa đọc được trạng thái máy này</h2>
                <p className="mt-0.5 text-sm text-muted">{`${seller.readError} · Pelko sẽ tự thử lại sau vài giây.`}</p>
              </div>
            ) : (
              // Until the machine's state is read nothing is said about it: not paused, not receiving.
              <div className="flex items-center gap-2.5" role="status">
                <Spinner size={16} />
                <h2 className="text-lg font-semibold text-muted">Đang đọc trạng thái máy…</h2>
              </div>
            )}
            <div className="flex flex-wrap gap-1.5">
              {state?.installs.map((install) => {
                const badge = installBadge(install, state);
                return (
                  <Badge key={install.installationId} tone={badge.tone}>
                    {badge.text}
                  </Badge>
                );
              })}
            </div>
          </div>
          <div className="flex flex-col gap-2.5 text-sm">
            <label
              className="flex items-center justify-end gap-2.5 text-fg"
              title="Giữ máy không tự Sleep khi bạn vứt máy đó (màn hình vẫn tắt được bình thường)"
            >
              Chống Sleep
              <Switch
                label="Chống Sleep"
                checked={state?.keepAwake ?? false}
                disabled={!state}
                onChange={(v) => void seller.setKeepAwake(v)}
              />
            </label>
            <label className="flex items-center justify-end gap-2.5 text-fg">
              Nhận khách
              <Switch
                label="Nhận khách"
                checked={state ? !state.paused : false}
                disabled={!state}
                onChange={(v) => void seller.setReceiving(v)}
              />
            </label>
          </div>
        </div>
        {state && !state.machineRentalEnabled && <Callout tone="warning">Máy đang tắt cho thuê trên hệ thống.</Callout>}
        <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
          <Stat
            label="Hôm nay"
            value={<MoneyAmount amount={today.earnings?.net ?? 0} size="lg" />}
            hint={`${groupNumber(today.earnings?.orders ?? 0)} phiên · ${formatTokens(today.earnings?.tokens ?? 0)}`}
          />
          <Stat label="7 ngày" value={<MoneyAmount amount={week.earnings?.net ?? 0} size="lg" />} hint="Sau hoa hồng 15%" />
          <Stat
            label="Có thể rút"
            value={<MoneyAmount amount={balances?.earningsAvailable ?? 0} size="lg" />}
            hint={pendingEarnings > 0 ? `Chờ mở: ${formatDong(pendingEarnings)}` : "Sẵn sàng rút"}
          />
          <Stat
            label="Phiên đang chạy"
            value={<span className="text-xl font-semibold tabular-nums">{`${state?.sessions.length ?? 0} / 3`}</span>}
            hint="Tối đa 3 khách cùng lúc / gói"
          />
        </div>
      </Card>

      <Card>
        <CardHeader title="Đơn chờ duyệt thủ công" description="Đa số gói mặc định tự nhận đơn — bạn không cần bấm gì." />
        {waiting.length === 0 ? (
          <p className="px-5 py-4 text-sm text-muted">Không có đơn nào cần thao tác tay.</p>
        ) : (
          <div className="divide-y divide-border">
            {waiting.map((o) => (
              <OrderRow key={o.id}>
                <div className="min-w-0">
                  <p className="font-medium text-fg">{o.buyerName}</p>
                  <p className="text-xs text-muted">{`${o.orderNo} · tối đa ${formatDong(o.price)}`}</p>
                </div>
                <div className="flex gap-2">
                  <Button size="sm" disabled={accept.busy} onClick={() => void acceptOrder(o.id)}>
                    Chấp nhận
                  </Button>
                  <Link
                    to={`/orders/${encodeURIComponent(o.id)}`}
                    className="inline-flex h-8 items-center rounded-md px-3 text-xs text-fg hover:bg-bg-subtle"
                  >
                    Chi tiết
                  </Link>
                </div>
              </OrderRow>
            ))}
          </div>
        )}
      </Card>

      <Card>
        <CardHeader title="Phiên đang hoạt động" />
        {running.length === 0 ? (
          <p className="px-5 py-4 text-sm text-muted">Chưa có phiên nào đang chạy.</p>
        ) : (
          <div className="divide-y divide-border">
            {running.map((o) => (
              <OrderRow key={o.id}>
                <div className="min-w-0">
                  <p className="font-medium text-fg">{o.buyerName}</p>
                  <p className="text-xs text-muted">{activeOrderLine(formatDateTime(o.scheduledStart), formatDong(o.price))}</p>
                </div>
                <Badge tone={o.status === "InProgress" ? "accent" : "success"}>
                  {o.status === "InProgress" ? "Đang chạy" : "Sẵn sàng"}
                </Badge>
              </OrderRow>
            ))}
          </div>
        )}
        {states.length > 0 && (
          <p className="border-t border-border px-5 py-3 text-xs text-muted">{`Trạng thái phiên: ${states.join(" · ")}`}</p>
        )}
      </Card>

      <p className="text-xs text-faint">
        Đóng cửa sổ Pelko sẽ thu gọn xuống khay hệ thống để tiếp tục nhận khách tự động. Giao diện này không bao giờ
        hiển thị code hay prompt của người thuê.
      </p>
    </div>
  );
}
