import { Plus } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router";
import { usePolling } from "../hooks/usePolling";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { Badge, Button, Callout, Card, CardHeader, EmptyState, MoneyAmount, PageHeader, Skeleton, cx } from "../kit";
import { formatDong, groupNumber, pricePerMillion } from "../lib/format";
import { listingStatus } from "../lib/vocab";
import { apiClient, apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import { ListingEditor } from "./ListingEditor";
import {
  listingLine,
  newListing,
  readListings,
  readMachines,
  readProviders,
  standardPrice,
  verifiedInstallations,
  type Listing,
} from "./sellerModel";
import { WeeklyScheduleGrid } from "./WeeklyScheduleGrid";

const ACTIONS: Record<string, { label: string; action: "publish" | "hide" | "unhide" }> = {
  Draft: { label: "Mở bán", action: "publish" },
  Published: { label: "Ẩn", action: "hide" },
  Hidden: { label: "Hiện", action: "unhide" },
};

const SEATS = [
  { value: 1, label: "1 (độc quyền)" },
  { value: 2, label: "2 người" },
  { value: 3, label: "3 người" },
];

export function SellerListings() {
  const listings = usePolling("/api/v1/seller/listings");
  const machinesReply = usePolling("/api/v1/seller/machines");
  const providers = usePolling("/api/v1/marketplace/providers", 60_000);
  const [editing, setEditing] = useState<Listing | null>(null);
  const [showSchedule, setShowSchedule] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const act = useSubmitOnce();

  const machines = readMachines(machinesReply.data);
  const installs = verifiedInstallations(machines);
  const price = standardPrice(readProviders(providers.data));
  const machinesLoaded = machinesReply.data !== null;

  async function run(call: () => Promise<unknown>, reload: () => Promise<void>) {
    setError(null);
    const outcome = await act.run(async () => {
      await call();
      await reload();
    });
    if (outcome.status === "failed") setError(errorText(outcome.error));
  }

  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        title="Gói xả quota"
        description={`Đơn giá được hệ thống quy định cố định (${groupNumber(pricePerMillion(price))}đ / 1 triệu token quy đổi ≈ 20k–25k trọn 1 Session 5h). Đặt thêm trần ngày để giữ quota cho bạn.`}
        actions={
          installs.length > 0 && (
            <Button leftIcon={<Plus size={16} aria-hidden />} onClick={() => setEditing(newListing(installs, price))}>
              Tạo gói
            </Button>
          )
        }
      />
      {error && <Callout tone="danger">{error}</Callout>}
      {machinesLoaded && installs.length === 0 && (
        <Card>
          <EmptyState
            title="Chưa có CLI đã kiểm tra"
            action={
              <Link to="/seller/setup" className="text-sm font-medium text-accent hover:text-accent-hover">
                Thiết lập nhanh
              </Link>
            }
          />
        </Card>
      )}
      {editing && (
        <ListingEditor
          key={editing.id ?? "new"}
          listing={editing}
          installs={installs}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void listings.reload();
          }}
        />
      )}
      {listings.data === null && listings.loading ? (
        <Skeleton className="h-40" />
      ) : listings.data !== null && readListings(listings.data).length === 0 ? (
        // Without a verified installation the card above already leads to the setup.
        installs.length > 0 &&
        !editing && (
          <Card>
            <EmptyState
              title="Chưa có gói nào"
              description="Tạo gói đầu tiên để người thuê thấy máy của bạn trên Marketplace."
              action={
                <Button leftIcon={<Plus size={16} aria-hidden />} onClick={() => setEditing(newListing(installs, price))}>
                  Tạo gói đầu tiên
                </Button>
              }
            />
          </Card>
        )
      ) : (
        <div className="flex flex-col gap-3">
          {readListings(listings.data).map((l) => {
            const status = listingStatus(l.status);
            const next = ACTIONS[l.status];
            return (
              <Card key={l.id} className="flex items-start gap-4 p-4">
                {l.proofImageUrl && (
                  <img src={l.proofImageUrl} alt="" className="h-14 w-20 shrink-0 rounded border border-border object-cover" />
                )}
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <h3 className="truncate text-sm font-semibold text-fg">{l.title}</h3>
                    <Badge tone={status.tone}>{status.label}</Badge>
                  </div>
                  <p className="mt-1 text-xs text-muted">{listingLine(l, formatDong)}</p>
                  {l.moderationNote && <p className="mt-1 text-xs text-danger">{`Ghi chú kiểm duyệt: ${l.moderationNote}`}</p>}
                </div>
                <div className="flex shrink-0 flex-col items-end gap-2">
                  <span className="text-sm">
                    <MoneyAmount amount={pricePerMillion(l.pricePer1000Cu)} size="sm" /> /1tr token
                  </span>
                  <div className="flex gap-2">
                    {next && (
                      <Button
                        size="sm"
                        variant={next.action === "publish" ? "primary" : "outline"}
                        disabled={act.busy}
                        onClick={() =>
                          void run(
                            () => apiClient.post(apiPath`/api/v1/seller/listings/${l.id ?? ""}/${next.action}`, {}),
                            listings.reload,
                          )
                        }
                      >
                        {next.label}
                      </Button>
                    )}
                    <Button size="sm" variant="ghost" onClick={() => setEditing(l)}>
                      Sửa
                    </Button>
                  </div>
                </div>
              </Card>
            );
          })}
        </div>
      )}
      {machines.length > 0 && (
        <Card>
          <CardHeader
            title="Số người thuê cùng lúc"
            description="Mỗi người thuê chạy một tiến trình CLI riêng trên máy bạn và dùng chung quota gói AI. Chọn 1 nếu muốn mỗi lúc chỉ phục vụ một người."
          />
          <div className="divide-y divide-border">
            {machines.map((m) => (
              <div key={m.id} className="flex items-center justify-between gap-4 px-5 py-3">
                <span className="text-sm font-medium text-fg">{m.displayName}</span>
                <div className="flex gap-1.5" role="group" aria-label={`Số người thuê cùng lúc · ${m.displayName}`}>
                  {SEATS.map((s) => (
                    <button
                      key={s.value}
                      type="button"
                      aria-pressed={m.maxConcurrentSessions === s.value}
                      disabled={act.busy}
                      onClick={() =>
                        void run(
                          () => apiClient.patch(apiPath`/api/v1/seller/machines/${m.id}`, { maxConcurrentSessions: s.value }),
                          machinesReply.reload,
                        )
                      }
                      className={cx(
                        "rounded-md border px-3 py-1.5 text-xs",
                        m.maxConcurrentSessions === s.value
                          ? "border-accent bg-accent-soft text-accent"
                          : "border-border text-fg hover:bg-bg-subtle",
                      )}
                    >
                      {s.label}
                    </button>
                  ))}
                </div>
              </div>
            ))}
          </div>
        </Card>
      )}
      {installs.length > 0 && (
        <div className="flex flex-col gap-3">
          <button
            type="button"
            onClick={() => setShowSchedule((v) => !v)}
            className="self-start text-left text-sm text-accent hover:text-accent-hover"
          >
            {showSchedule
              ? "Ẩn khung giờ nâng cao"
              : "Cấu hình khung giờ hoạt động theo tuần (tùy chọn – mặc định nhận khách bất cứ khi nào máy bật)"}
          </button>
          {showSchedule && (
            <Card className="p-5">
              <WeeklyScheduleGrid installs={installs} onSaved={() => void machinesReply.reload()} />
            </Card>
          )}
        </div>
      )}
    </div>
  );
}
