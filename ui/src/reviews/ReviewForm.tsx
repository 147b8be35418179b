import { Star } from "lucide-react";
import { useState } from "react";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { Button, Callout, TextArea } from "../kit";
import { cx } from "../kit/cx";
import { apiClient, apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import { RATING_WORDS } from "../lib/vocab";

export interface ReviewFormProps {
  orderId: string;
  sellerName?: string | null;
  compact?: boolean;
  onSent: () => void;
  onSkip?: () => void;
}

// Stars and a comment for one order, sent once.
export function ReviewForm({ orderId, sellerName, compact = false, onSent, onSkip }: ReviewFormProps) {
  const [rating, setRating] = useState(5);
  const [hover, setHover] = useState<number | null>(null);
  const [comment, setComment] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = useSubmitOnce(orderId);
  const shown = hover ?? rating;

  async function send() {
    setError(null);
    const text = comment.trim();
    const out = await submit.run(() =>
      apiClient.post(apiPath`/api/v1/orders/${orderId}/review`, { rating, comment: text === "" ? null : text }),
    );
    if (out.status === "done") onSent();
    else if (out.status === "failed") setError(errorText(out.error));
  }

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-3">
        <h3 className="text-sm font-semibold text-fg">{sellerName ? `Đánh giá ${sellerName}` : "Đánh giá người cho thuê"}</h3>
        <span className="text-sm font-medium text-warning">{RATING_WORDS[shown - 1]}</span>
      </div>
      <div className="flex items-center gap-1" onMouseLeave={() => setHover(null)}>
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            type="button"
            aria-label={`${n} sao`}
            aria-pressed={n === rating}
            onMouseEnter={() => setHover(n)}
            onClick={() => setRating(n)}
            className="rounded p-0.5"
          >
            <Star size={compact ? 22 : 26} aria-hidden className={cx(n <= shown ? "fill-warning text-warning" : "text-border-strong")} />
          </button>
        ))}
        <span className="ml-2 text-sm text-muted">{rating}/5 sao</span>
      </div>
      <TextArea
        rows={compact ? 2 : 3}
        maxLength={1000}
        value={comment}
        onChange={(e) => setComment(e.target.value)}
        placeholder="Chia sẻ trải nghiệm của bạn: tốc độ phản hồi, độ ổn định, chất lượng code… (tùy chọn)"
      />
      {error && <Callout tone="danger">{error}</Callout>}
      <div className="flex justify-end gap-2">
        {onSkip && (
          <Button variant="ghost" onClick={onSkip} disabled={submit.busy}>
            Để sau
          </Button>
        )}
        <Button onClick={() => void send()} loading={submit.busy}>
          Gửi đánh giá
        </Button>
      </div>
    </div>
  );
}
