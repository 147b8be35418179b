import { useEffect, useState, type ReactNode } from "react";
import { Link, useParams } from "react-router";
import { useLatest } from "../hooks/useLatest";
import { usePolling } from "../hooks/usePolling";
import { Avatar, Badge, Button, Callout, Card, CardHeader, InfoRow, PresenceDot, Skeleton } from "../kit";
import { estimateUsage, pro5hShare } from "../lib/estimate";
import { formatMoney, formatTokens, groupNumber, pricePerMillion, usageText } from "../lib/format";
import { apiClient, apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import { ReviewList } from "../reviews/ReviewList";
import { estimateCredit, ratingText, readListingDetail, readQuote, readReviews, seatsOf, type ListingDetail, type Quote } from "./listing";
import { useCreateOrder } from "./useCreateOrder";

export function ListingDetailPage() {
  const { slug = "" } = useParams();
  return <ListingDetail key={slug} slug={slug} />;
}

function ListingDetail({ slug }: { slug: string }) {
  const detail = usePolling<unknown>(apiPath`/api/v1/marketplace/listings/${slug}`);
  const reviewsPoll = usePolling<unknown>(apiPath`/api/v1/marketplace/listings/${slug}/reviews` + "?pageSize=25", 30_000);
  const card = detail.data === null ? null : readListingDetail(detail.data);
  const [quote, setQuote] = useState<Quote | null>(null);
  const latest = useLatest();
  const rent = useCreateOrder(card?.id);
  const { error, setError } = rent;

  // A quote for this card; an answer for a card no longer shown is dropped.
  const listingId = card?.id ?? null;
  useEffect(() => {
    if (listingId === null) return;
    setQuote(null);
    setError(null);
    latest
      .run(() => apiClient.post("/api/v1/orders/quote", { listingId }))
      .then(
        (answer) => {
          if (answer.current) setQuote(readQuote(answer.value));
        },
        (e) => setError(errorText(e)),
      );
    return () => latest.drop();
  }, [listingId, latest]);

  if (!card) {
    if (detail.error) return <Callout tone="danger">{detail.error}</Callout>;
    if (detail.data !== null && !detail.loading) return <Callout tone="danger">Không đọc được thông tin gói.</Callout>;
    return <Skeleton className="h-96 w-full" />;
  }

  const reviews = reviewsPoll.data === null ? null : readReviews(reviewsPoll.data);
  const e = estimateCredit(quote, card.minBudget);
  const v = estimateUsage(e, card.pricePer1000Cu);
  const ppm = pricePerMillion(card.pricePer1000Cu);
  const canRent = quote !== null && quote.sufficientFunds && card.instantAvailable;
  const usage = usageText(card.seller.totalUsageCount, card.seller.totalAiTurns);
  const reviewCount = reviews?.total ?? card.seller.ratingCount;

  const startRental = () => rent.create("/api/v1/orders", { listingId: card.id });

  return (
    <div className="flex flex-col gap-4">
      <Link to="/market" className="text-sm font-medium text-muted hover:text-fg">
        ← Marketplace
      </Link>
      <div className="grid grid-cols-1 gap-5 lg:grid-cols-[minmax(0,1fr)_360px]">
        <div className="flex min-w-0 flex-col gap-4">
          <ListingHead card={card} usage={usage} />
          <EstimateCard credit={e} v={v} />
          <WhyBox ppm={ppm} />
          <Callout title="Dùng tới đâu trả tới đó — không bị ngắt giữa chừng">
            Không cần chọn trước mức tiền chi tiêu. Hệ thống sử dụng trực tiếp số dư ví Credit của bạn ({formatMoney(ppm)} / 1
            triệu token quy đổi); nếu đang code mà nạp thêm Credit sẽ tự động dùng tiếp liền mạch. Dừng lúc nào phần chưa
            dùng giữ nguyên trong ví Credit.
          </Callout>
          <Card>
            <CardHeader
              title={
                <>
                  Đánh giá & nhận xét từ người thuê {reviewCount > 0 && <span className="text-muted">({reviewCount})</span>}
                </>
              }
              actions={<span className="text-xs text-muted">{usage}</span>}
            />
            <div className="px-5 py-4">
              <ReviewList reviews={reviews?.items ?? null} loading={reviewsPoll.loading} />
            </div>
          </Card>
        </div>

        <Card className="flex h-fit flex-col gap-4 p-5 lg:sticky lg:top-4">
          <div>
            <p className="text-fg">
              <span className="text-3xl font-semibold tabular-nums">{formatMoney(ppm)}</span>
              <span className="text-sm text-muted"> / 1tr token</span>
            </p>
            <p className="mt-1 text-xs text-muted">≈ 23% Session 5h Pro (~6,8tr token gồm cache) · Trọn 1 Session 5h ~22k</p>
            {(v.savingsVsSonnetPct > 0 || v.savingsVsOpusPct > 0) && (
              <Badge tone="success" className="mt-2">
                Đảm bảo rẻ hơn chính hãng ~
                {v.savingsVsSonnetPct > 0 ? `${v.savingsVsSonnetPct}% (Pro/API)` : `${v.savingsVsOpusPct}% (Max/Opus)`}
              </Badge>
            )}
          </div>
          {!card.instantAvailable && (
            <Callout tone="warning">
              Máy người cho thuê hiện chưa sẵn sàng (offline, đang bận hoặc đã hết hạn mức xả hôm nay).
            </Callout>
          )}
          {!card.autoAccept && (
            <Callout tone="neutral">
              Người cho thuê duyệt đơn thủ công: sau khi bạn thuê, phiên chỉ bắt đầu khi họ chấp nhận đơn (ngân sách được
              tạm giữ trong lúc chờ).
            </Callout>
          )}
          {error && <Callout tone="danger">{error}</Callout>}
          {quote && <QuoteRows quote={quote} card={card} turns={`~${v.turnsMin}–${v.turnsMax} lượt code`} />}
          <Button size="lg" fullWidth disabled={!canRent} loading={rent.busy} onClick={() => void startRental()}>
            Thuê ngay & Mở dự án
          </Button>
          <p className="text-center text-xs text-muted">Chỉ trừ theo token của lượt AI hoàn thành · Lượt lỗi 0đ.</p>
        </Card>
      </div>
    </div>
  );
}

function ListingHead({ card, usage }: { card: ListingDetail; usage: string }) {
  const { free } = seatsOf(card);
  return (
    <>
      <div className="flex flex-wrap items-center gap-1.5">
        {card.providerName && <Badge tone="accent">{card.providerName}</Badge>}
        {free > 0 ? (
          <Badge tone="success">
            Còn {card.availableSlots}/{card.maxSlots} chỗ
          </Badge>
        ) : (
          <Badge>
            Đủ {card.maxSlots}/{card.maxSlots} chỗ
          </Badge>
        )}
        {card.models.map((m) => (
          <Badge key={m}>{m}</Badge>
        ))}
      </div>
      <h1 className="text-2xl font-semibold tracking-tight text-fg">{card.title}</h1>
      <div className="flex flex-wrap items-center gap-3">
        <Avatar name={card.seller.displayName} src={card.seller.avatarUrl} size={38} />
        <div className="min-w-0">
          <p className="text-sm font-semibold text-fg">{card.seller.displayName}</p>
          <p className="text-xs text-muted">
            <span className="text-warning">
              ★{" "}
              {card.seller.ratingCount > 0
                ? `${ratingText(card.seller.rating)} (${card.seller.ratingCount} đánh giá)`
                : "Chưa có đánh giá"}
            </span>
            {` · ${usage}`}
            {/* A seller nobody has rented yet has no completion rate: none is shown, rather than 0 %. */}
            {card.seller.totalUsageCount > 0 && ` · hoàn thành ${Math.round(card.seller.completionRate * 100)}%`}
          </p>
        </div>
        <PresenceDot presence={card.presence} className="ml-auto" />
      </div>
      {card.description && <p className="selectable text-sm whitespace-pre-line text-fg">{card.description}</p>}
      {card.proofImageUrl && (
        <Card>
          <CardHeader title="Ảnh chụp hạn mức Usage do người cho thuê cung cấp" />
          <div className="p-4">
            <img src={card.proofImageUrl} alt="Ảnh chụp hạn mức Usage" className="max-h-96 w-full rounded-md object-contain" />
          </div>
        </Card>
      )}
    </>
  );
}

function EstimateTile({ label, value, hint }: { label: string; value: ReactNode; hint: ReactNode }) {
  return (
    <div className="rounded-md border border-border bg-bg-subtle px-3.5 py-3">
      <p className="text-xs font-medium text-muted">{label}</p>
      <p className="mt-1 text-lg font-semibold text-fg tabular-nums">{value}</p>
      <p className="mt-0.5 text-xs text-muted">{hint}</p>
    </div>
  );
}

function EstimateCard({ credit, v }: { credit: number; v: ReturnType<typeof estimateUsage> }) {
  return (
    <Card>
      <CardHeader
        title={`Với ${formatMoney(credit)} trên gói này bạn code được gì?`}
        description="Đo từ phiên Claude Code thực tế: 20% Session 5h gói Pro tiêu thụ ~883k token quy đổi (~6 triệu token thực tính cả prompt cache) = ~4.400đ; tương ứng 1 triệu token quy đổi (5.000đ) ≈ 23% Session 5h Pro."
      />
      <div className="grid grid-cols-1 gap-3 p-4 sm:grid-cols-3">
        <EstimateTile label="Dung lượng gói Pro 5h" value={`~${pro5hShare(v.pro5hPercent)} 5h`} hint={`≈ ${formatTokens(v.rawTokensEst)} cả cache`} />
        <EstimateTile
          label="Lượt hỏi & sửa code"
          value={`~${v.turnsMin}–${v.turnsMax} lượt`}
          hint={`Trọn 1 phiên 5h ≈ ~${groupNumber(Math.round(v.full5hVnd / 1000) * 1000)}đ`}
        />
        <EstimateTile
          label="Nếu dùng API trực tiếp"
          value={<span className="text-success">~{groupNumber(v.sonnetEquivVnd)}đ</span>}
          hint={
            v.savingsVsSonnetPct > 0
              ? `Rẻ hơn ~${v.savingsVsSonnetPct}% vs API Sonnet`
              : `Opus API tương đương ~${groupNumber(v.opusEquivVnd)}đ`
          }
        />
      </div>
    </Card>
  );
}

function WhyBox({ ppm }: { ppm: number }) {
  return (
    <div className="rounded-lg border border-border bg-bg-subtle px-5 py-4">
      <p className="text-sm font-semibold text-fg">
        Vì sao luôn lợi hơn mua gói Pro (600k) hoặc Max (2,6tr–5,2tr/tháng) chính hãng?
      </p>
      <ul className="mt-2 flex list-disc flex-col gap-1.5 pl-5 text-sm text-fg">
        <li>
          <strong>Đơn giá chuẩn chỉ {formatMoney(ppm)}/1tr token quy đổi:</strong> dùng 20% Session 5h chỉ tốn ~4.000đ,
          trọn 1 Session 5h chỉ ~20.000đ–25.000đ — rẻ hơn <strong>~93%+</strong> so với API chính hãng.
        </li>
        <li>
          <strong>Không đóng cứng mỗi tháng:</strong> chỉ dùng vài buổi chỉ tốn vài chục nghìn thay vì mất đứt 600k hay
          hàng triệu mỗi tháng.
        </li>
        <li>
          <strong>Credit không bao giờ hết hạn & không bị khóa 5 tiếng:</strong> tháng này dư giữ sang tháng sau; hết
          quota máy này bấm đổi máy khác làm tiếp ngay.
        </li>
      </ul>
    </div>
  );
}

function QuoteRows({ quote, card, turns }: { quote: Quote; card: ListingDetail; turns: string }) {
  return (
    <div className="flex flex-col gap-2 border-y border-border py-3">
      <InfoRow label="Số dư ví Credit">{formatMoney(quote.creditBalance)}</InfoRow>
      <InfoRow label="Mức dùng tối đa phiên này">{formatMoney(quote.budgetCap)}</InfoRow>
      <InfoRow label="Chỗ trống hiện tại">
        {card.availableSlots}/{card.maxSlots} chỗ
      </InfoRow>
      <InfoRow label="Ước tính khối lượng">{turns}</InfoRow>
      {card.dailyRemainingVnd !== null && quote.creditBalance > card.dailyRemainingVnd && (
        <p className="text-xs text-muted">
          Hôm nay gói này còn nhận tối đa {groupNumber(card.dailyRemainingVnd)}đ để chừa quota cho người cho thuê.
        </p>
      )}
      {!quote.sufficientFunds && (
        <div className="text-sm text-danger">
          <p>
            Cần tối thiểu {groupNumber(card.minBudget)}đ trong ví Credit để mở phiên (hiện thiếu{" "}
            {groupNumber(card.minBudget - quote.creditBalance)}đ).
          </p>
          <Link to="/wallet" className="font-medium text-accent hover:text-accent-hover">
            Nạp Credit ngay →
          </Link>
        </div>
      )}
    </div>
  );
}
