import { Star } from "lucide-react";
import { CloseButton, Modal } from "../kit";
import { ReviewForm } from "./ReviewForm";

export interface SessionReviewDialogProps {
  orderId: string;
  orderNo?: string | null;
  sellerName: string;
  onSent: () => void;
  onClose: () => void;
}

// Asks for a review when a rented session has ended.
export function SessionReviewDialog({ orderId, orderNo, sellerName, onSent, onClose }: SessionReviewDialogProps) {
  const title = `Phiên đã kết thúc${orderNo ? ` · ${orderNo}` : ""}`;
  return (
    <Modal label={title} onClose={onClose} className="max-w-lg">
      <div className="flex items-start gap-3 border-b border-border px-5 py-4">
        <span className="mt-0.5 flex size-9 shrink-0 items-center justify-center rounded-full bg-warning-soft text-warning">
          <Star size={18} aria-hidden className="fill-warning" />
        </span>
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-fg">{title}</h2>
          <p className="mt-0.5 text-sm text-muted">
            Để lại đánh giá sao và nhận xét cho <strong className="text-fg">{sellerName}</strong> để người thuê khác dễ
            chọn trên chợ.
          </p>
        </div>
        <CloseButton onClick={onClose} />
      </div>
      <div className="px-5 py-4">
        <ReviewForm orderId={orderId} sellerName={sellerName} compact onSent={onSent} onSkip={onClose} />
      </div>
    </Modal>
  );
}
