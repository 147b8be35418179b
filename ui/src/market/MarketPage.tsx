import { Search, Zap } from "lucide-react";
import { useState, type FormEvent } from "react";
import { Link, useNavigate } from "react-router";
import { usePolling } from "../hooks/usePolling";
import { activateOnKey, Avatar, holdComposingEnter, Badge, Button, Callout, Card, EmptyState, MoneyAmount, PageHeader, Select, Skeleton, TextField } from "../kit";
import { cx } from "../kit/cx";
import { estimateUsage, pro5hShare } from "../lib/estimate";
import { formatMoney, groupNumber, pricePerMillion, usageText } from "../lib/format";
import { ReviewsModal } from "../reviews/ReviewsModal";
import {
  freeSeatsOf,
  ratingText,
  readCredit,
  readListings,
  reviewTargetOf,
  seatsOf,
  type Listing,
  type ReviewTarget,
} from "./listing";
import { useCreateOrder } from "./useCreateOrder";

const PROVIDERS: Array<[string, string]> = [
  ["", "Tất cả"],
  ["claude-code", "Claude Code"],
  ["codex-cli", "Codex CLI"],
];

const SORTS: Array<[string, string]> = [
  ["recommended", "Đề xuất"],
  ["price", "Giá token thấp"],
  ["rating", "Đánh giá"],
  ["newest", "Mới nhất"],
];

export function listingsPath(query: string, provider: string, online: boolean, sort: string): string {
  return (
    `/api/v1/marketplace/listings?q=${encodeURIComponent(query)}&provider=${encodeURIComponent(provider)}` +
    `&online=${online ? "true" : "false"}&sort=${encodeURIComponent(sort)}&pageSize=60`
  );
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <Card className="px-4 py-3">
      <p className="text-xs font-medium text-muted">{label}</p>
      <p className="mt-1 text-lg font-semibold text-fg tabular-nums">{value}</p>
    </Card>
  );
}

function Chip({ on, onClick, children, tone = "accent" }: { on: boolean; onClick: () => void; children: string; tone?: "accent" | "success" }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={cx(
        "h-8 rounded-full border px-3 text-xs font-medium transition-colors",
        on
          ? tone === "success"
            ? "border-success bg-success-soft text-success"
            : "border-accent bg-accent text-accent-fg"
          : "border-border bg-surface text-fg hover:bg-bg-subtle",
      )}
    >
      {children}
    </button>
  );
}

export function MarketPage() {
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  const [provider, setProvider] = useState("");
  const [online, setOnline] = useState(false);
  const [sort, setSort] = useState("recommended");
  const [reviews, setReviews] = useState<ReviewTarget | null>(null);
  const quick = useCreateOrder(provider);

  const wallet = usePolling<unknown>("/api/v1/wallet?take=1", 15_000);
  const listings = usePolling<unknown>(listingsPath(query, provider, online, sort), 20_000);
  const credit = readCredit(wallet.data);
  const items = listings.data === null ? null : readListings(listings.data);
  const estimate = estimateUsage(Math.max(credit, 10_000), 5);
  const onlineCount = items ? items.filter((l) => l.instantAvailable).length : 0;

  const quickMatch = () => quick.create("/api/v1/orders/quick", { providerCode: provider || null });

  const submitSearch = (e: FormEvent) => {
    e.preventDefault();
    setQuery(search.trim());
  };

  return (
    <div className="flex flex-col gap-5">
      <PageHeader
        title="Chợ AI Coding"
        description="5.000đ / 1 triệu token quy đổi ≈ 23% Session 5h gói Pro (~6,8 triệu token thực gồm cache). Trọn 1 Session 5h chỉ ~22.000đ."
        actions={
          <Link to="/wallet" className="text-sm font-medium text-accent hover:text-accent-hover">
            Credit: {groupNumber(credit)}đ · Nạp thêm →
          </Link>
        }
      />

      <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
        <Tile label="Máy đang trực tuyến" value={`${onlineCount} / ${items?.length ?? 0} gói`} />
        <Tile label="Chỗ trống sẵn sàng" value={`${items ? freeSeatsOf(items) : 0} chỗ (tối đa 3 khách/gói)`} />
        <Tile label="Đơn giá đồng nhất" value="5.000đ / 1tr token quy đổi" />
      </div>

      <Card className="flex flex-col gap-3 px-5 py-4">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div className="min-w-0 flex-1">
            <p className="flex items-center gap-2 text-sm font-semibold text-fg">
              <Zap size={16} aria-hidden className="text-accent" /> Tự ghép máy đang trực tuyến & bắt đầu ngay
            </p>
            <p className="mt-1 text-sm text-muted">
              {credit > 0 ? (
                <>
                  Trừ dần trên ví Credit hiện có (<strong className="text-fg">{groupNumber(credit)}đ</strong> ≈{" "}
                  <strong className="text-fg">{pro5hShare(estimate.pro5hPercent)} 5h Pro</strong> ở giá 5.000đ/1tr token quy
                  đổi). Nạp thêm giữa chừng vẫn chạy tiếp liền mạch.
                </>
              ) : (
                <>
                  Số dư Credit đang là 0đ. Hãy{" "}
                  <Link to="/wallet" className="font-medium text-accent hover:text-accent-hover">
                    nạp Credit
                  </Link>{" "}
                  để AI tự ghép máy và chạy ngay không cần giới hạn ngân sách trước.
                </>
              )}
            </p>
          </div>
          <Button size="sm" onClick={() => void quickMatch()} loading={quick.busy}>
            Thuê ngay
          </Button>
        </div>
        {quick.error && <Callout tone="danger">{quick.error}</Callout>}
      </Card>

      <div className="flex flex-wrap items-center gap-2">
        <form onSubmit={submitSearch} onKeyDown={holdComposingEnter} className="relative w-full max-w-xs">
          <Search size={16} aria-hidden className="pointer-events-none absolute top-2.5 left-2.5 text-faint" />
          <TextField
            aria-label="Tìm kiếm"
            className="pl-8"
            value={search}
            placeholder="Tìm gói, người cho thuê…"
            onChange={(e) => setSearch(e.target.value)}
          />
        </form>
        {PROVIDERS.map(([code, label]) => (
          <Chip key={code || "all"} on={provider === code} onClick={() => setProvider(code)}>
            {label}
          </Chip>
        ))}
        <Chip tone="success" on={online} onClick={() => setOnline((v) => !v)}>
          ● Sẵn sàng ngay
        </Chip>
        <div className="ml-auto w-44">
          <Select aria-label="Sắp xếp" value={sort} onChange={(e) => setSort(e.target.value)}>
            {SORTS.map(([key, label]) => (
              <option key={key} value={key}>
                {label}
              </option>
            ))}
          </Select>
        </div>
      </div>

      {items === null ? (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
          {Array.from({ length: 6 }, (_, i) => (
            <Skeleton key={i} className="h-72 w-full" />
          ))}
        </div>
      ) : items.length === 0 ? (
        <Card>
          <EmptyState title="Chưa có gói phù hợp" description="Thử bỏ bớt bộ lọc hoặc quay lại sau." />
        </Card>
      ) : (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
          {items.map((l) => (
            <ListingCard
              key={l.slug}
              listing={l}
              onOpen={() => navigate(`/market/${encodeURIComponent(l.slug)}`)}
              onReviews={() => setReviews(reviewTargetOf(l))}
            />
          ))}
        </div>
      )}

      {reviews && (
        <ReviewsModal
          target={reviews}
          onClose={() => setReviews(null)}
          onOpenListing={() => {
            const slug = reviews.slug;
            setReviews(null);
            navigate(`/market/${encodeURIComponent(slug)}`);
          }}
        />
      )}
    </div>
  );
}

function ListingCard({ listing: l, onOpen, onReviews }: { listing: Listing; onOpen: () => void; onReviews: () => void }) {
  const m = estimateUsage(pricePerMillion(l.pricePer1000Cu), l.pricePer1000Cu);
  const { seats, free } = seatsOf(l);
  const stop = (act: () => void) => (e: { stopPropagation: () => void }) => {
    e.stopPropagation();
    act();
  };
  const onKey = activateOnKey(onOpen);
  return (
    <Card
      role="link"
      tabIndex={0}
      aria-label={l.title}
      onClick={onOpen}
      onKeyDown={onKey}
      className="flex cursor-pointer flex-col overflow-hidden transition-shadow hover:border-border-strong hover:shadow-md"
    >
      <div className="flex items-center gap-2 border-b border-border px-4 py-2.5">
        {l.instantAvailable ? (
          <Badge tone="success">
            <span aria-hidden className="inline-block size-1.5 animate-pelko-pulse rounded-full bg-success" /> Sẵn sàng
          </Badge>
        ) : (
          <Badge>Đang bận</Badge>
        )}
        {l.providerName && <Badge tone="accent">{l.providerName}</Badge>}
        <span className="ml-auto text-xs text-muted tabular-nums">
          Còn {free}/{seats} chỗ
        </span>
      </div>
      <div className="flex flex-1 flex-col gap-2.5 px-4 py-3">
        <h3 className="line-clamp-2 text-sm font-semibold text-fg">{l.title}</h3>
        <div className="flex min-w-0 items-center gap-2 text-xs text-muted">
          <Avatar name={l.seller.displayName} src={l.seller.avatarUrl} size={28} />
          <span className="truncate font-medium text-fg">{l.seller.displayName}</span>
          <span aria-hidden>·</span>
          <button
            type="button"
            title="Bấm để đọc đánh giá & nhận xét"
            onClick={stop(onReviews)}
            className="shrink-0 font-medium text-warning hover:underline"
          >
            {l.seller.ratingCount > 0 ? `★${ratingText(l.seller.rating)} (${l.seller.ratingCount})` : "Mới"}
          </button>
        </div>
        <p className="text-xs text-muted">{usageText(l.seller.totalUsageCount, l.seller.totalAiTurns)}</p>
        {l.proofImageUrl && (
          <div className="relative overflow-hidden rounded-md border border-border">
            <img src={l.proofImageUrl} alt="Ảnh quota" className="h-28 w-full object-cover" loading="lazy" />
            <span className="absolute top-1.5 left-1.5 rounded bg-black/60 px-1.5 py-0.5 text-[10px] font-medium text-white">
              Ảnh quota
            </span>
          </div>
        )}
        {l.description && <p className="line-clamp-2 text-sm text-muted">{l.description}</p>}
        {(l.models.length > 0 || l.dailyRemainingVnd !== null) && (
          <div className="flex flex-wrap items-center gap-1.5">
            {l.models.slice(0, 3).map((model) => (
              <code key={model} className="rounded border border-border bg-bg-subtle px-1.5 py-0.5 font-mono text-[11px] text-fg">
                {model}
              </code>
            ))}
            {l.dailyRemainingVnd !== null && <Badge tone="warning">Còn {formatMoney(l.dailyRemainingVnd)}</Badge>}
          </div>
        )}
        <p className="mt-auto rounded-md bg-accent-soft px-2.5 py-1.5 text-xs text-fg">
          5k ≈ {pro5hShare(m.pro5hPercent)} 5h Pro · Trọn phiên ~{Math.round(m.full5hVnd / 1000)}k
          {m.savingsVsSonnetPct > 0 && <span className="font-semibold text-success"> −{m.savingsVsSonnetPct}% API</span>}
        </p>
      </div>
      <div className="flex items-center gap-2 border-t border-border px-4 py-2.5">
        <span className="text-sm whitespace-nowrap">
          <MoneyAmount amount={pricePerMillion(l.pricePer1000Cu)} size="sm" />
          <span className="text-xs text-muted"> /1tr token</span>
        </span>
        <Button size="sm" variant="ghost" className="ml-auto" onClick={stop(onReviews)}>
          Nhận xét
        </Button>
        <Button size="sm" variant={l.instantAvailable ? "primary" : "secondary"} onClick={stop(onOpen)}>
          {l.instantAvailable ? "Thuê ngay" : "Chi tiết"}
        </Button>
      </div>
    </Card>
  );
}
