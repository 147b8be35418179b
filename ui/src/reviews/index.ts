export { ReviewForm, type ReviewFormProps } from "./ReviewForm";
export { ReviewList, Stars } from "./ReviewList";
export { ReviewsModal, type ReviewsModalProps } from "./ReviewsModal";
export { SessionReviewDialog, type SessionReviewDialogProps } from "./SessionReviewDialog";
