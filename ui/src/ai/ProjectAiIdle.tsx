import { Bot } from "lucide-react";
import { Badge, Button, Callout, Skeleton, Spinner } from "../kit";
import { formatMoney } from "../lib/format";
import { awaitingSellerText } from "../projects/orders";
import { orderStatus } from "../lib/vocab";
import type { PaneNotice, SessionOrder } from "./types";


export interface ProjectAiIdleProps {
  // False until the orders list is read: whether an order is active is not known yet.
  ordersRead?: boolean;
  // Why the orders list could not be read, or null.
  ordersError?: string | null;
  activeOrder: SessionOrder | null;
  canEnter: boolean;
  starting: boolean;
  startError: string | null;
  notice: PaneNotice | null;
  hasHandoff: boolean;
  cancelling: boolean;
  cancelError: string | null;
  onOpenMarket: () => void;
  onRetry: () => void;
  onCancel: () => void;
  onDropHandoff: () => void;
}

function startTime(iso: string | null | undefined): string {
  if (!iso) return "";
  const at = new Date(iso);
  return Number.isNaN(at.getTime()) ? "" : at.toLocaleTimeString("vi-VN", { hour: "2-digit", minute: "2-digit" });
}

// The AI pane of a project without a running AI: how to get one, or where its order stands.
export function ProjectAiIdle(props: ProjectAiIdleProps) {
  const { activeOrder: order } = props;
  const ready = order && (order.status === "Confirmed" || order.status === "InProgress");
  const seller = order?.sellerName ?? "";
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b border-border px-3 py-2 text-sm font-semibold text-fg">
        <Bot size={15} aria-hidden /> AI
      </header>
      <div className="flex flex-col gap-3 overflow-y-auto p-3 text-sm">
        {props.notice && <Callout tone={props.notice.tone}>{props.notice.text}</Callout>}
        {props.cancelError && <Callout tone="danger">{props.cancelError}</Callout>}
        {props.ordersError && <Callout tone="danger">{props.ordersError}</Callout>}
        {!order && props.ordersRead === false ? (
          !props.ordersError && (
            <div className="flex flex-col gap-2 py-4" data-testid="orders-loading">
              <Skeleton className="h-4 w-2/3" />
              <Skeleton className="h-16 w-full" />
            </div>
          )
        ) : !order ? (
          <>
            <div className="py-4 text-center">
              <p className="font-medium text-fg">Chưa có AI cho dự án này</p>
              <p className="mt-1 text-xs text-muted">
                Chọn người cho thuê ở Chợ AI hoặc ghép máy rẻ nhất. Chỉ tính tiền theo token thực dùng.
              </p>
              <Button className="mt-3" onClick={props.onOpenMarket}>
                Chọn người cho thuê
              </Button>
            </div>
            {props.hasHandoff && (
              <div className="rounded-md border border-border bg-bg-subtle p-3">
                <p className="font-medium text-fg">Có công việc dang dở từ phiên trước</p>
                <p className="mt-0.5 text-xs text-muted">Gói bàn giao sẽ được gửi cho AI mới để làm tiếp đúng chỗ.</p>
                <button type="button" onClick={props.onDropHandoff} className="mt-1 text-xs text-accent hover:underline">
                  Bỏ, bắt đầu mới
                </button>
              </div>
            )}
          </>
        ) : (
          <div className="rounded-md border border-border bg-surface p-3">
            <div className="flex items-center gap-2">
              <span className="min-w-0 truncate font-medium text-fg">{seller}</span>
              <Badge tone={orderStatus(order.status).tone}>{orderStatus(order.status).label}</Badge>
            </div>
            <p className="mt-0.5 text-xs text-muted">
              {order.listingTitle} · trần {formatMoney(order.price ?? 0)} · {order.orderNo}
            </p>
            <div className="mt-3">
              {order.status === "AwaitingSellerConfirm" && (
                <>
                  <p className="flex items-center gap-2 text-xs text-muted">
                    <Spinner size={13} /> Đang chờ {seller} nhận đơn…
                  </p>
                  <p className="mt-1.5 text-xs text-muted">{awaitingSellerText(seller)}</p>
                </>
              )}
              {ready && props.canEnter && props.startError && (
                <div className="flex flex-col gap-2">
                  <Callout tone="warning">{props.startError}</Callout>
                  <Button size="sm" variant="outline" loading={props.starting} onClick={props.onRetry}>
                    Thử kết nối lại
                  </Button>
                </div>
              )}
              {ready && props.canEnter && !props.startError && (
                <p className="flex items-center gap-2 text-xs text-muted">
                  <Spinner size={13} /> Đang kết nối AI vào dự án…
                </p>
              )}
              {ready && !props.canEnter && (
                <p className="text-xs text-muted">
                  Đơn đã sẵn sàng. AI sẽ tự kết nối khi đến giờ ({startTime(order.scheduledStart)}).
                </p>
              )}
            </div>
            {(order.status === "AwaitingSellerConfirm" || order.status === "Confirmed") && (
              <button
                type="button"
                disabled={props.cancelling}
                onClick={props.onCancel}
                className="mt-3 text-xs text-danger hover:underline disabled:opacity-50"
              >
                Hủy đơn
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
