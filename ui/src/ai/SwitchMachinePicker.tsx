import { Star, Zap } from "lucide-react";
import { useState } from "react";
import { usePolling } from "../hooks/usePolling";
import { Avatar, Badge, Button, Callout, CloseButton, Modal, Skeleton } from "../kit";
import { estimateUsage } from "../lib/estimate";
import { formatMoney, pricePerMillion, usageText } from "../lib/format";
import { readCredit, readListings, ratingText, reviewTargetOf, type Listing, type ReviewTarget } from "../market/listing";
import { errorText } from "../native/invoke";
import { MIN_CREDIT, pickerCandidates, pickerTexts } from "./switchPicker";
import type { SwitchRequest } from "./useWorkspaceSession";

export const PICKER_LISTINGS = "/api/v1/marketplace/listings?online=true&sort=recommended&pageSize=30";
export const PICKER_WALLET = "/api/v1/wallet?take=1";

export interface SwitchMachinePickerProps {
  request: SwitchRequest;
  onQuickSwitch: () => Promise<void>;
  onSelectListing: (listingId: string) => Promise<void>;
  onInspectReviews: (target: ReviewTarget) => void;
  onOpenWallet: () => void;
  onClose: () => void;
}

// Continues the current work on another machine: a quick automatic match, or one of the online listings with a free
// slot, another seller's first.
export function SwitchMachinePicker({
  request,
  onQuickSwitch,
  onSelectListing,
  onInspectReviews,
  onOpenWallet,
  onClose,
}: SwitchMachinePickerProps) {
  const listings = usePolling<unknown>(PICKER_LISTINGS, 8_000);
  const wallet = usePolling<unknown>(PICKER_WALLET, 10_000);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Null until the wallet is read: no balance is claimed before it is known.
  const credit = wallet.data === null ? null : readCredit(wallet.data);
  const { title, text } = pickerTexts(request.reason, request.sellerName);
  const { all, shown } = pickerCandidates(listings.data === null ? [] : readListings(listings.data), request);

  const run = async (key: string, action: () => Promise<void>) => {
    if (busy) return;
    setBusy(key);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(null);
    }
  };

  return (
    <Modal label={title} onClose={onClose} dismissible={busy === null} className="max-w-2xl">
      <div className="flex items-start gap-3 border-b border-border px-5 py-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-fg">{title}</h2>
          <p className="mt-1 text-sm text-muted">{text}</p>
        </div>
        <CloseButton onClick={onClose} disabled={busy !== null} />
      </div>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
        {credit !== null && credit < MIN_CREDIT && (
          <Callout tone="warning">
            <p>Số dư ví Credit hiện tại là {formatMoney(credit)} — cần tối thiểu 5.000đ để mở phiên mới.</p>
            <Button size="sm" variant="secondary" className="mt-2" onClick={onOpenWallet} disabled={busy !== null}>
              Nạp Credit ngay →
            </Button>
          </Callout>
        )}
        <div className="flex flex-wrap items-center gap-3 rounded-md border border-accent/40 bg-accent-soft px-4 py-3">
          <Zap size={18} className="shrink-0 text-accent" aria-hidden />
          <div className="min-w-0 flex-1">
            <p className="text-sm font-semibold text-fg">Tự ghép máy rẻ nhất còn chỗ &amp; làm tiếp ngay</p>
            <p className="text-xs text-muted">
              Credit hiện có: {credit === null ? "đang đọc…" : formatMoney(credit)} · Tự chọn gói còn trống giá tốt nhất và gửi tiếp ngữ cảnh đang dở.
            </p>
          </div>
          <Button
            size="sm"
            loading={busy === "quick"}
            disabled={busy !== null && busy !== "quick"}
            onClick={() => void run("quick", onQuickSwitch)}
          >
            Ghép &amp; làm tiếp
          </Button>
        </div>
        {error && <Callout tone="danger">{error}</Callout>}
        <h3 className="text-xs font-semibold uppercase tracking-wide text-muted">
          Hoặc chọn trực tiếp gói đang online{listings.data === null ? "" : ` (${all.length})`}
        </h3>
        {listings.data === null && listings.loading ? (
          <div className="space-y-2">
            <Skeleton className="h-16 w-full" />
            <Skeleton className="h-16 w-full" />
          </div>
        ) : all.length === 0 ? (
          <Callout tone="warning">
            Hiện chưa có máy nào còn chỗ trống trực tuyến. Bạn có thể bấm “Để sau” — gói bàn giao đã lưu an toàn trong dự án.
          </Callout>
        ) : (
          <ul className="space-y-2">
            {shown.map((listing) => (
              <CandidateRow
                key={listing.id}
                listing={listing}
                justUsed={listing.seller.displayName === request.sellerName}
                busy={busy}
                onReviews={() => onInspectReviews(reviewTargetOf(listing))}
                onSelect={() => void run(listing.id, () => onSelectListing(listing.id))}
              />
            ))}
          </ul>
        )}
      </div>
      <div className="flex items-center gap-3 border-t border-border px-5 py-3">
        <p className="min-w-0 flex-1 text-xs text-muted">Gói bàn giao đã lưu trong dự án để AI tiếp tục bất kỳ lúc nào.</p>
        <Button variant="secondary" size="sm" onClick={onClose} disabled={busy !== null}>
          Để sau
        </Button>
      </div>
    </Modal>
  );
}

function CandidateRow({
  listing: l,
  justUsed,
  busy,
  onReviews,
  onSelect,
}: {
  listing: Listing;
  justUsed: boolean;
  busy: string | null;
  onReviews: () => void;
  onSelect: () => void;
}) {
  const saving = estimateUsage(10_000, l.pricePer1000Cu).savingsVsSonnetPct;
  return (
    <li className="flex items-center gap-3 rounded-md border border-border px-3 py-2.5" data-testid="switch-candidate">
      <Avatar name={l.seller.displayName} src={l.seller.avatarUrl} size={34} />
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5 text-sm">
          <span className="truncate font-medium text-fg">{l.seller.displayName}</span>
          {justUsed && <Badge tone="warning">Vừa dùng</Badge>}
          <Badge tone="success">
            Còn {l.availableSlots}/{l.maxSlots} chỗ
          </Badge>
          {l.providerName && <Badge tone="accent">{l.providerName}</Badge>}
        </div>
        <p className="truncate text-xs text-fg">{l.title}</p>
        <p className="flex flex-wrap items-center gap-1 text-xs text-muted">
          <button type="button" onClick={onReviews} className="inline-flex items-center gap-0.5 text-warning hover:underline">
            <Star size={11} aria-hidden />
            {l.seller.ratingCount > 0 ? `${ratingText(l.seller.rating)} (${l.seller.ratingCount})` : "Mới"}
          </button>
          <span>{usageText(l.seller.totalUsageCount, l.seller.totalAiTurns)}</span>
          {l.dailyRemainingVnd !== null && <span>· Còn hạn mức {formatMoney(l.dailyRemainingVnd)}</span>}
        </p>
      </div>
      <div className="shrink-0 text-right">
        <p className="text-sm font-semibold text-fg tabular-nums">
          {formatMoney(pricePerMillion(l.pricePer1000Cu))}
          <span className="text-xs font-normal text-muted">/1tr token</span>
        </p>
        {saving > 0 && <p className="text-xs text-success">Rẻ hơn ~{saving}%</p>}
        <Button
          size="sm"
          className="mt-1"
          loading={busy === l.id}
          disabled={busy !== null && busy !== l.id}
          onClick={onSelect}
        >
          Chọn &amp; tiếp tục
        </Button>
      </div>
    </li>
  );
}
