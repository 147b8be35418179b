import { Star } from "lucide-react";
import { Skeleton } from "../kit";
import { cx } from "../kit/cx";
import { formatDate } from "../lib/format";
import type { Review } from "../market/listing";

export const NO_REVIEWS = "Chưa có nhận xét nào cho người cho thuê này.";

export function Stars({ rating, size = 14 }: { rating: number; size?: number }) {
  return (
    <span className="inline-flex items-center gap-0.5" aria-label={`${rating}/5 sao`}>
      {[1, 2, 3, 4, 5].map((n) => (
        <Star
          key={n}
          size={size}
          aria-hidden
          className={cx(n <= rating ? "fill-warning text-warning" : "text-border-strong")}
        />
      ))}
    </span>
  );
}

// The reviews of a seller: skeletons while loading, a note without any, else one row per review.
export function ReviewList({ reviews, loading, dashedEmpty }: { reviews: Review[] | null; loading: boolean; dashedEmpty?: boolean }) {
  if (!reviews && loading) {
    return (
      <div className="flex flex-col gap-3">
        <Skeleton className="h-14 w-full" />
        <Skeleton className="h-14 w-full" />
      </div>
    );
  }
  if (!reviews || reviews.length === 0) {
    return (
      <p
        className={cx(
          "text-sm text-muted",
          dashedEmpty && "rounded-md border border-dashed border-border-strong px-4 py-6 text-center",
        )}
      >
        {NO_REVIEWS}
      </p>
    );
  }
  return (
    <ul className="flex flex-col divide-y divide-border">
      {reviews.map((r, i) => (
        <li key={r.id || i} className="flex flex-col gap-1 py-3 first:pt-0 last:pb-0">
          <div className="flex flex-wrap items-center gap-2 text-sm">
            <span className="font-medium text-fg">{r.reviewer}</span>
            <Stars rating={r.rating} />
            <span className="text-xs text-faint">{formatDate(r.createdAt)}</span>
          </div>
          {r.comment ? (
            <p className="selectable text-sm whitespace-pre-line text-fg">{r.comment}</p>
          ) : (
            <p className="text-sm text-muted italic">Người thuê chỉ để lại đánh giá sao.</p>
          )}
        </li>
      ))}
    </ul>
  );
}
