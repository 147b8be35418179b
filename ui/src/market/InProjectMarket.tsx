import { Star, Zap } from "lucide-react";
import { useEffect, useState } from "react";
import { Link } from "react-router";
import type { PaneNotice, SessionOrder } from "../ai/types";
import { useLatest } from "../hooks/useLatest";
import { usePolling } from "../hooks/usePolling";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { activateOnKey, Avatar, Badge, Button, Callout, PresenceDot, Skeleton, Spinner } from "../kit";
import { estimateUsage } from "../lib/estimate";
import { formatDate, formatMoney, pricePerMillion, usageText } from "../lib/format";
import { obj, str } from "../lib/read";
import { apiClient, apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import {
  ratingText,
  readListingCards,
  readListingDetail,
  readQuote,
  readReviews,
  reviewTargetOf,
  type MarketCard as ListingCard,
  type Quote,
  type ReviewTarget,
} from "./listing";

// The search is sent once typing pauses this long.
export const SEARCH_PAUSE_MS = 350;

export function marketPath(query: string): string {
  return `/api/v1/marketplace/listings?q=${encodeURIComponent(query)}&sort=recommended&pageSize=60`;
}

export interface InProjectMarketProps {
  busyOrder: SessionOrder | null;
  // False until the workspace has read its orders: renting waits until it is known that no order is busy.
  ordersRead?: boolean;
  notice: PaneNotice | null;
  onInspectReviews: (target: ReviewTarget) => void;
  onBooked: (orderId: string) => Promise<void>;
}

function newOrderId(answer: unknown): string {
  const id = str(obj(answer).id);
  if (!id) throw new Error("Máy chủ không trả về mã đơn.");
  return id;
}

function Price({ pricePer1000Cu }: { pricePer1000Cu: number }) {
  return (
    <span className="text-sm font-semibold text-fg tabular-nums">
      {formatMoney(pricePerMillion(pricePer1000Cu))}
      <span className="text-xs font-normal text-muted">/1tr token</span>
    </span>
  );
}

function SlotsBadge({ listing }: { listing: ListingCard }) {
  return listing.availableSlots > 0 ? (
    <Badge tone="success">
      Còn {listing.availableSlots}/{listing.maxSlots} chỗ
    </Badge>
  ) : (
    <Badge>
      Đủ {listing.maxSlots}/{listing.maxSlots} chỗ
    </Badge>
  );
}

// The workspace's "market" activity: listings to rent for this project, a quick match, and a listing's detail.
export function InProjectMarket({ busyOrder, ordersRead = true, notice, onInspectReviews, onBooked }: InProjectMarketProps) {
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<ListingCard | null>(null);
  const quick = useSubmitOnce("quick");
  const [quickError, setQuickError] = useState<string | null>(null);

  useEffect(() => {
    const timer = window.setTimeout(() => setQuery(search), SEARCH_PAUSE_MS);
    return () => window.clearTimeout(timer);
  }, [search]);

  const poll = usePolling<unknown>(marketPath(query), 15_000);
  const cards = poll.data === null ? null : readListingCards(poll.data);
  const listings = cards && [...cards.filter((l) => l.instantAvailable), ...cards.filter((l) => !l.instantAvailable)];

  if (open)
    return (
      <MarketDetail
        key={open.id}
        listing={open}
        busyOrder={busyOrder}
        ordersRead={ordersRead}
        onBack={() => setOpen(null)}
        onBooked={async (id) => {
          setOpen(null);
          await onBooked(id);
        }}
      />
    );

  // The new order is stored in the project and the orders are read again before another click counts.
  const quickMatch = async () => {
    setQuickError(null);
    const body = { providerCode: null };
    const outcome = await quick.run(async (idempotencyKey) => {
      const id = newOrderId(await apiClient.post("/api/v1/orders/quick", body, { idempotencyKey }));
      await onBooked(id);
    }, body);
    if (outcome.status === "failed") setQuickError(errorText(outcome.error));
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="space-y-2 border-b border-border p-3">
        <h2 className="text-sm font-semibold text-fg">Chợ AI</h2>
        <Button size="sm" fullWidth disabled={busyOrder !== null || !ordersRead} loading={quick.busy} onClick={() => void quickMatch()}>
          <Zap size={13} aria-hidden /> Ghép máy rẻ nhất ngay
        </Button>
        {quickError && <Callout tone="danger">{quickError}</Callout>}
        <input
          type="search"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder="Tìm người cho thuê, model…"
          aria-label="Tìm người cho thuê, model…"
          className="h-8 w-full rounded-md border border-border bg-bg px-2 text-sm text-fg placeholder:text-faint focus:border-accent focus:outline-none"
        />
      </div>
      <div className="min-h-0 flex-1 space-y-2 overflow-y-auto p-3">
        {notice && <Callout tone={notice.tone}>{notice.text}</Callout>}
        {busyOrder && (
          <Callout>
            Bạn đang thuê AI của {busyOrder.sellerName} ({busyOrder.orderNo}). Muốn đổi người thì bấm “Đổi máy”
            dưới khung chat.
          </Callout>
        )}
        {listings === null ? (
          poll.error ? (
            <Callout tone="danger">{poll.error}</Callout>
          ) : (
            <Skeleton className="h-32 w-full" />
          )
        ) : listings.length === 0 ? (
          <p className="py-6 text-center text-sm text-muted">Chưa có người cho thuê phù hợp.</p>
        ) : (
          listings.map((listing) => (
            <MarketCard
              key={listing.id}
              listing={listing}
              onOpen={() => setOpen(listing)}
              onReviews={() => onInspectReviews(reviewTargetOf(listing))}
            />
          ))
        )}
      </div>
    </div>
  );
}

function RatingButton({ listing, onClick, title }: { listing: ListingCard; onClick: () => void; title?: string }) {
  return (
    <button
      type="button"
      title={title}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      onKeyDown={(event) => event.stopPropagation()}
      className="inline-flex items-center gap-0.5 text-xs text-warning hover:underline"
    >
      <Star size={11} aria-hidden />
      {listing.seller.ratingCount > 0 ? `${ratingText(listing.seller.rating)} (${listing.seller.ratingCount})` : "Mới"}
    </button>
  );
}

function MarketCard({ listing: l, onOpen, onReviews }: { listing: ListingCard; onOpen: () => void; onReviews: () => void }) {
  const onKey = activateOnKey(onOpen);
  return (
    <div
      role="link"
      tabIndex={0}
      aria-label={l.title}
      onClick={onOpen}
      onKeyDown={onKey}
      data-testid="market-card"
      className="cursor-pointer space-y-1.5 rounded-md border border-border bg-surface p-2.5 hover:border-border-strong"
    >
      <div className="flex items-center gap-2">
        <Avatar name={l.seller.displayName} src={l.seller.avatarUrl} size={26} />
        <span className="min-w-0 flex-1 truncate text-sm font-medium text-fg">{l.seller.displayName}</span>
        {l.presence && <PresenceDot presence={l.presence} hideLabel />}
      </div>
      <p className="line-clamp-2 text-xs font-medium text-fg">{l.title}</p>
      {l.proofImageUrl && <img src={l.proofImageUrl} alt="Ảnh quota" className="h-20 w-full rounded object-cover" loading="lazy" />}
      {l.description && <p className="line-clamp-2 text-xs text-muted">{l.description}</p>}
      <div className="flex flex-wrap items-center gap-1.5 text-xs text-muted">
        {l.providerName && <span>{l.providerName}</span>}
        <RatingButton listing={l} onClick={onReviews} title="Bấm để đọc đánh giá" />
      </div>
      <div className="flex flex-wrap items-center justify-between gap-1">
        <Price pricePer1000Cu={l.pricePer1000Cu} />
        <span className="text-xs text-muted">{usageText(l.seller.totalUsageCount, l.seller.totalAiTurns)}</span>
      </div>
      <div className="flex flex-wrap items-center justify-between gap-1 text-xs">
        {l.instantAvailable ? (
          <span className="text-success">● Thuê ngay được</span>
        ) : (
          <span className="text-muted">Đang bận / offline</span>
        )}
        <SlotsBadge listing={l} />
      </div>
    </div>
  );
}

// The minimum budget of a listing from its own record, read once when asked: 0 until read, `failed` when it could
// not be read (or says none).
function useMinimumOfDetail(slug: string, asked: boolean): { minimum: number; failed: boolean } {
  const [read, setRead] = useState<{ minimum: number; failed: boolean }>({ minimum: 0, failed: false });
  const latest = useLatest();
  useEffect(() => {
    if (!asked) return;
    latest.run(() => apiClient.get(apiPath`/api/v1/marketplace/listings/${slug}`)).then(
      (answer) => {
        if (!answer.current) return;
        const minimum = readListingDetail(answer.value)?.minBudget ?? 0;
        setRead({ minimum, failed: minimum <= 0 });
      },
      () => setRead({ minimum: 0, failed: true }),
    );
  }, [slug, asked, latest]);
  return read;
}

function MarketDetail({
  listing: l,
  busyOrder,
  ordersRead,
  onBack,
  onBooked,
}: {
  listing: ListingCard;
  busyOrder: SessionOrder | null;
  ordersRead: boolean;
  onBack: () => void;
  onBooked: (orderId: string) => Promise<void>;
}) {
  const reviewsPoll = usePolling<unknown>(
    `/api/v1/marketplace/listings/${encodeURIComponent(l.slug)}/reviews?pageSize=10`,
    30_000,
  );
  const reviews = reviewsPoll.data === null ? null : readReviews(reviewsPoll.data);
  const [quote, setQuote] = useState<Quote | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Only the quote asked for this listing counts: the detail is made anew per listing, and leaving it drops the
  // answer still in flight.
  const latest = useLatest();
  const rent = useSubmitOnce(l.id);

  useEffect(() => {
    if (!l.instantAvailable) return;
    latest.run(() => apiClient.post("/api/v1/orders/quote", { listingId: l.id })).then(
      (answer) => answer.current && setQuote(readQuote(answer.value)),
      (failure) => setError(errorText(failure)),
    );
  }, [l.id, l.instantAvailable, latest]);

  const book = async () => {
    setError(null);
    const body = { listingId: l.id };
    const outcome = await rent.run(async (idempotencyKey) => {
      const id = newOrderId(await apiClient.post("/api/v1/orders", body, { idempotencyKey }));
      await onBooked(id);
    }, body);
    if (outcome.status === "failed") setError(errorText(outcome.error));
  };

  // The list's record may not carry the listing's minimum: then the quote's, else the listing's own record, read
  // only when the minimum is to be shown. Until it is known no figure is shown.
  const listedMinimum = l.minBudget || quote?.minBudget || 0;
  const minimumAsked = quote !== null && !quote.sufficientFunds && listedMinimum === 0;
  const detail = useMinimumOfDetail(l.slug, minimumAsked);
  const minimum = listedMinimum || detail.minimum;
  const usage = usageText(l.seller.totalUsageCount, l.seller.totalAiTurns);
  const turns = quote ? estimateUsage(quote.budgetCap, l.pricePer1000Cu) : null;
  const total = reviews?.total ?? l.seller.ratingCount;
  return (
    <div className="h-full min-h-0 space-y-3 overflow-y-auto p-3" data-testid="market-detail">
      <button type="button" onClick={onBack} className="text-sm font-medium text-muted hover:text-fg">
        ← Chợ AI
      </button>
      <div className="flex items-center gap-2">
        <Avatar name={l.seller.displayName} src={l.seller.avatarUrl} size={34} />
        <div className="min-w-0">
          <p className="truncate text-sm font-semibold text-fg">{l.seller.displayName}</p>
          <p className="text-xs text-muted">
            ★ {l.seller.ratingCount > 0 ? `${ratingText(l.seller.rating)} (${l.seller.ratingCount})` : "–"} · {usage}
          </p>
        </div>
      </div>
      <h3 className="text-sm font-semibold text-fg">{l.title}</h3>
      <p className="text-xs text-muted">
        {l.providerName}
        {l.models.length > 0 && ` · ${l.models.join(", ")}`}
      </p>
      <SlotsBadge listing={l} />
      {l.proofImageUrl && <img src={l.proofImageUrl} alt="Ảnh quota" className="w-full rounded border border-border" />}
      {l.description && <p className="whitespace-pre-line text-xs text-fg">{l.description}</p>}
      <Price pricePer1000Cu={l.pricePer1000Cu} />
      {error && <Callout tone="danger">{error}</Callout>}
      {l.instantAvailable ? (
        <>
          {quote && turns && (
            <div className="space-y-1 rounded-md border border-border bg-bg-subtle p-2.5 text-xs">
              {/* In the narrow side bar a value that does not fit beside its label goes whole to the next line. */}
              <p className="flex flex-wrap justify-between gap-x-2">
                <span className="whitespace-nowrap text-muted">Credit hiện có</span>
                <span className="ml-auto whitespace-nowrap font-medium text-fg">{formatMoney(quote.creditBalance)}</span>
              </p>
              <p className="flex flex-wrap justify-between gap-x-2">
                <span className="whitespace-nowrap text-muted">Khối lượng tối đa</span>
                <span className="ml-auto whitespace-nowrap font-medium text-fg">
                  ~{turns.turnsMin}–{turns.turnsMax} lượt code
                </span>
              </p>
              {!quote.sufficientFunds && (
                <p className="text-danger">
                  {minimum > 0 ? (
                    `Cần tối thiểu ${formatMoney(minimum)} – `
                  ) : detail.failed ? (
                    "Credit chưa đủ cho gói này – "
                  ) : (
                    <span role="status" className="inline-flex items-center gap-1">
                      <Spinner size={10} /> Đang đọc mức tối thiểu… –{" "}
                    </span>
                  )}
                  <Link to="/wallet" className="font-medium underline">
                    Nạp ngay →
                  </Link>
                </p>
              )}
              <p className="text-muted">
                Dùng bao nhiêu trừ bấy nhiêu, tự dùng tiếp nếu nạp thêm Credit giữa chừng. Dừng lúc nào giữ nguyên phần dư.
              </p>
            </div>
          )}
          <Button
            size="sm"
            fullWidth
            disabled={!quote || !quote.sufficientFunds || busyOrder !== null || !ordersRead}
            loading={rent.busy}
            onClick={() => void book()}
          >
            Thuê ngay cho dự án này
          </Button>
          {busyOrder && (
            <p className="text-xs text-muted">
              Bạn đang thuê {busyOrder.sellerName} ({busyOrder.orderNo}) – kết thúc đơn đó trước khi thuê người khác.
            </p>
          )}
        </>
      ) : (
        <Callout tone="warning">Máy người này đang bận hoặc offline. Chọn người khác đang trực tuyến.</Callout>
      )}
      <div className="space-y-2 border-t border-border pt-3">
        <h4 className="text-xs font-semibold text-fg">Đánh giá người thuê ({total})</h4>
        {reviews === null ? (
          <Skeleton className="h-12 w-full" />
        ) : reviews.items.length === 0 ? (
          <p className="text-xs text-muted">Chưa có nhận xét nào.</p>
        ) : (
          reviews.items.slice(0, 5).map((review) => (
            <div key={review.id} className="text-xs">
              <p className="flex flex-wrap items-center gap-1">
                <span className="font-medium text-fg">{review.reviewer}</span>
                <span className="text-warning">{"★".repeat(review.rating)}</span>
                <span className="text-faint">{formatDate(review.createdAt)}</span>
              </p>
              {review.comment && <p className="whitespace-pre-line text-muted">{review.comment}</p>}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
