import { usePolling } from "../hooks/usePolling";
import { Avatar, Button, CloseButton, Modal } from "../kit";
import { usageText } from "../lib/format";
import { readReviews, ratingText, type ReviewTarget } from "../market/listing";
import { ReviewList } from "./ReviewList";

export interface ReviewsModalProps {
  target: ReviewTarget;
  onClose: () => void;
  // Shown as "Xem chi tiết gói →" when given.
  onOpenListing?: () => void;
}

// A listing's reviews over the page.
export function ReviewsModal({ target, onClose, onOpenListing }: ReviewsModalProps) {
  const path = `/api/v1/marketplace/listings/${encodeURIComponent(target.slug)}/reviews?pageSize=30`;
  const { data, loading } = usePolling<unknown>(path, 30_000);
  const reviews = data === null ? null : readReviews(data);
  const count = reviews?.total ?? target.ratingCount;
  return (
    <Modal label={`Đánh giá ${target.sellerName}`} onClose={onClose} className="max-w-xl">
      <div className="flex items-start gap-3 border-b border-border px-5 py-4">
        <Avatar name={target.sellerName} src={target.avatarUrl} size={38} />
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-semibold text-fg">{target.sellerName}</p>
          <p className="truncate text-xs text-muted">{target.title}</p>
          <p className="mt-0.5 text-xs text-muted">
            <span className="text-warning">
              ★{count > 0 ? `${ratingText(target.rating)} (${count} đánh giá)` : "Chưa có đánh giá"}
            </span>
            {" · "}
            {usageText(target.totalUsageCount, target.totalAiTurns)}
          </p>
        </div>
        <CloseButton onClick={onClose} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        <ReviewList reviews={reviews?.items ?? null} loading={loading} dashedEmpty />
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
        {onOpenListing && (
          <Button variant="outline" onClick={onOpenListing}>
            Xem chi tiết gói →
          </Button>
        )}
        <Button variant="secondary" onClick={onClose}>
          Đóng
        </Button>
      </div>
    </Modal>
  );
}
