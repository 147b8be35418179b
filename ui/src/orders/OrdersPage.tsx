import { Star } from "lucide-react";
import { useState } from "react";
import { useNavigate } from "react-router";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { usePolling } from "../hooks/usePolling";
import { Badge, Button, Card, DataTable, EmptyState, MoneyAmount, PageHeader, type Column } from "../kit";
import { formatDateTime, formatTokens, groupNumber } from "../lib/format";
import { orderStatus } from "../lib/vocab";
import { canShowMore, FIRST_PAGE, nextPageSize, paidColumn, readOrders, tokensColumn, type Order, type OrderRole } from "./order";

const RELOADING_EVENTS = new Set(["order.updated", "rental.offer"]);
// A running order's figures the marketplace has not given yet.
export const NO_FIGURES = "Chưa có số liệu";
export const NOT_SETTLED = "Chưa quyết toán";

function TokensCell({ tokens }: { tokens: number | null }) {
  return tokens === null ? <p className="text-muted">{NO_FIGURES}</p> : <p className="text-fg">{formatTokens(tokens)}</p>;
}

export function OrdersPage({ role }: { role: OrderRole }) {
  const navigate = useNavigate();
  const [pageSize, setPageSize] = useState(FIRST_PAGE);
  const poll = usePolling<unknown>(`/api/v1/orders?role=${role}&pageSize=${pageSize}`, 15_000);
  useNativeEvent<{ type?: string }>("server-event", (event) => {
    if (event && RELOADING_EVENTS.has(String(event.type))) void poll.reload();
  });
  const rows = poll.data === null ? null : readOrders(poll.data);

  const columns: Column<Order>[] = [
    { key: "no", header: "Mã", width: "8rem", cell: (o) => <span className="font-mono text-xs">{o.orderNo}</span> },
    {
      key: "listing",
      header: role === "buyer" ? "Gói · người cho thuê" : "Gói · người thuê",
      cell: (o) => (
        <div className="min-w-0">
          <p className="truncate font-medium text-fg">{o.listingTitle}</p>
          <p className="truncate text-xs text-muted">{role === "buyer" ? o.sellerName : o.buyerName}</p>
        </div>
      ),
    },
    {
      key: "tokens",
      header: "Token / Thời gian",
      cell: (o) => (
        <div>
          <TokensCell tokens={tokensColumn(o)} />
          <p className="text-xs text-muted">{formatDateTime(o.createdAt)}</p>
        </div>
      ),
    },
    {
      key: "status",
      header: "Trạng thái",
      cell: (o) => {
        const word = orderStatus(o.status);
        return (
          <div className="flex flex-wrap items-center gap-1.5">
            <Badge tone={word.tone}>{word.label}</Badge>
            {role === "buyer" && o.canReview && (
              <Badge tone="warning">
                <Star size={12} aria-hidden className="fill-warning" /> Chờ đánh giá
              </Badge>
            )}
          </div>
        );
      },
    },
    {
      key: "paid",
      header: "Thực trả / Trần",
      align: "right",
      cell: (o) => {
        const { amount, cap } = paidColumn(o);
        return (
          <div>
            {amount === null ? (
              <p className="text-sm text-muted">{NOT_SETTLED}</p>
            ) : (
              <MoneyAmount amount={amount} size="sm" />
            )}
            {cap !== null && <p className="text-xs text-muted">trần {groupNumber(cap)}đ</p>}
          </div>
        );
      },
    },
  ];

  return (
    <div className="flex flex-col gap-4">
      <PageHeader title={role === "buyer" ? "Đơn thuê của tôi" : "Phiên của khách"} />
      <Card className="overflow-x-auto">
        <DataTable
          columns={columns}
          rows={rows}
          rowKey={(o) => o.id}
          loading={rows === null && poll.loading}
          onRowClick={(o) => navigate(`/orders/${encodeURIComponent(o.id)}`)}
          empty={<EmptyState title="Chưa có phiên nào" />}
        />
      </Card>
      {rows && canShowMore(rows.length, pageSize) && (
        <div className="flex justify-center">
          <Button variant="ghost" onClick={() => setPageSize(nextPageSize)}>
            Xem thêm
          </Button>
        </div>
      )}
    </div>
  );
}
