import { useState } from "react";
import { Link, useParams } from "react-router";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { usePolling } from "../hooks/usePolling";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { Badge, Button, Callout, Card, CardHeader, InfoRow, MoneyAmount, Skeleton } from "../kit";
import { groupNumber } from "../lib/format";
import { obj, str } from "../lib/read";
import { orderStatus } from "../lib/vocab";
import { apiClient, apiPath } from "../native/api";
import { confirmDialog } from "../native/dialog";
import { errorText } from "../native/invoke";
import { ReviewForm } from "../reviews/ReviewForm";
import { useSession } from "../session/SessionContext";
import { readOrderDetail, usedTokens } from "./order";

type Action = "accept" | "decline" | "cancel";

export const CANCEL_QUESTION = "Hủy đơn này? Toàn bộ ngân sách tạm giữ sẽ hoàn về Credit.";
export const DECLINE_QUESTION = "Từ chối đơn này? Người thuê sẽ được hoàn toàn bộ ngân sách tạm giữ.";

export function OrderDetailPage() {
  const { id = "" } = useParams();
  return <OrderView key={id} id={id} />;
}

function OrderView({ id }: { id: string }) {
  const { mode } = useSession();
  const poll = usePolling<unknown>(apiPath`/api/v1/orders/${id}`, 10_000);
  const [busy, setBusy] = useState<Action | null>(null);
  const [error, setError] = useState<string | null>(null);
  const guard = useSubmitOnce(id);
  useNativeEvent<{ type?: string; payload?: unknown }>("server-event", (event) => {
    const type = String(event?.type);
    if (type !== "order.updated" && type !== "session.usage") return;
    if (str(obj(event?.payload).orderId) === id) void poll.reload();
  });

  const order = poll.data === null ? null : readOrderDetail(poll.data);
  if (!order) {
    if (poll.error) return <Callout tone="danger">{poll.error}</Callout>;
    return <Skeleton className="h-80 w-full" />;
  }

  // One action at a time, its question included: asked once, sent once, and the order read again before another
  // click counts.
  async function run(action: Action, question: string | null) {
    const path =
      action === "cancel" ? apiPath`/api/v1/orders/${id}/cancel` : apiPath`/api/v1/seller/orders/${id}/${action}`;
    const body =
      action === "cancel" ? { reason: "Hủy từ ứng dụng" } : action === "decline" ? { reason: "Không thể nhận đơn" } : {};
    const out = await guard.run(async () => {
      if (question && !(await confirmDialog(question))) return;
      setError(null);
      setBusy(action);
      try {
        await apiClient.post(path, body);
      } finally {
        await poll.reload();
        setBusy(null);
      }
    });
    if (out.status === "failed") setError(errorText(out.error));
  }

  const status = orderStatus(order.status);
  const used = usedTokens(order);
  const buyer = order.role === "buyer";
  const back = mode === "seller" ? "/seller/orders" : "/orders";
  return (
    <div className="flex flex-col gap-4">
      <Link to={back} className="text-sm font-medium text-muted hover:text-fg">
        ← Đơn thuê
      </Link>
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-2xl font-semibold tracking-tight text-fg">{order.listingTitle}</h1>
        <Badge tone={status.tone}>{status.label}</Badge>
        <span className="font-mono text-xs text-muted">{order.orderNo}</span>
        {buyer && (order.status === "Confirmed" || order.status === "InProgress") && (
          <Link
            to={`/workspace/${encodeURIComponent(order.id)}`}
            className="ml-auto inline-flex h-11 items-center rounded-md bg-accent px-5 text-sm font-medium text-accent-fg hover:bg-accent-hover"
          >
            Mở dự án & làm việc
          </Link>
        )}
      </div>
      {error && <Callout tone="danger">{error}</Callout>}

      <div className="grid grid-cols-1 gap-4 lg:grid-cols-[minmax(0,1fr)_320px]">
        <div className="flex min-w-0 flex-col gap-4">
          {order.role === "seller" && order.status === "AwaitingSellerConfirm" && (
            <Card className="flex flex-wrap items-center gap-3 px-5 py-4">
              <p className="min-w-0 flex-1 text-sm text-fg">
                {order.buyerName} muốn thuê với ngân sách tối đa {groupNumber(order.price)}đ
              </p>
              <Button loading={busy === "accept"} disabled={guard.busy} onClick={() => void run("accept", null)}>
                Chấp nhận
              </Button>
              <Button
                variant="secondary"
                loading={busy === "decline"}
                disabled={guard.busy}
                onClick={() => void run("decline", DECLINE_QUESTION)}
              >
                Từ chối
              </Button>
            </Card>
          )}
          <Card>
            <CardHeader title="Chi tiết token & quyết toán" />
            <div className="flex flex-col gap-2 px-5 py-4">
              <InfoRow label="Input tokens">{groupNumber(order.totalInputTokens)}</InfoRow>
              <InfoRow label="Cached tokens">{groupNumber(order.totalCachedTokens)}</InfoRow>
              <InfoRow label="Output tokens">{groupNumber(order.totalOutputTokens)}</InfoRow>
              <InfoRow label="Tổng token">
                <span className="text-accent">{groupNumber(used)} token</span>
              </InfoRow>
              {order.refundAmount > 0 && (
                <Callout tone="success" className="mt-2">
                  Ngân sách chưa dùng ({groupNumber(order.refundAmount)}đ) đã được tự động hoàn về ví Credit của người thuê.
                </Callout>
              )}
            </div>
          </Card>
          {buyer && order.canReview && (
            <Card className="px-5 py-4">
              <ReviewForm orderId={order.id} sellerName={order.sellerName} onSent={() => void poll.reload()} />
            </Card>
          )}
        </div>

        <Card className="flex h-fit flex-col gap-2 px-5 py-4">
          {buyer ? <InfoRow label="Người cho thuê">{order.sellerName}</InfoRow> : <InfoRow label="Người thuê">{order.buyerName}</InfoRow>}
          <InfoRow label="Đơn giá">{groupNumber(order.unitPrice * 1000)}đ / 1tr token quy đổi</InfoRow>
          <InfoRow label="Ngân sách trần">{groupNumber(order.price)}đ</InfoRow>
          <InfoRow label="Đã dùng">{groupNumber(used)} token</InfoRow>
          <hr className="my-1 border-border" />
          {buyer ? (
            <InfoRow label="Chi phí thực trả">
              <MoneyAmount amount={order.duePrice} />
            </InfoRow>
          ) : (
            <InfoRow label="Doanh thu thực nhận">
              <MoneyAmount amount={order.sellerNet} />
            </InfoRow>
          )}
          {buyer && order.refundAmount > 0 && (
            <InfoRow label="Hoàn về Credit">
              <span className="text-success">+{groupNumber(order.refundAmount)}đ</span>
            </InfoRow>
          )}
          {(order.status === "AwaitingSellerConfirm" || order.status === "Confirmed") && (
            <Button
              variant="outline"
              className="mt-3"
              fullWidth
              loading={busy === "cancel"}
              disabled={guard.busy}
              onClick={() => void run("cancel", CANCEL_QUESTION)}
            >
              Hủy đơn
            </Button>
          )}
        </Card>
      </div>
    </div>
  );
}
