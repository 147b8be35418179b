// The words the page uses for the server's status codes.

export type Tone = "neutral" | "accent" | "success" | "warning" | "danger";

export interface StatusWord {
  label: string;
  tone: Tone;
}

type Vocabulary = Record<string, StatusWord>;

function lookup(vocabulary: Vocabulary, status: string | null | undefined): StatusWord {
  const s = status ?? "";
  return Object.prototype.hasOwnProperty.call(vocabulary, s) ? vocabulary[s] : { label: s, tone: "neutral" };
}

const ORDER: Vocabulary = {
  AwaitingSellerConfirm: { label: "Chờ người cho thuê", tone: "warning" },
  AwaitingPayment: { label: "Chờ thanh toán", tone: "warning" },
  PaymentClaimed: { label: "Chờ xác nhận tiền", tone: "accent" },
  Confirmed: { label: "Sẵn sàng", tone: "success" },
  InProgress: { label: "Đang chạy", tone: "accent" },
  Completed: { label: "Hoàn tất", tone: "neutral" },
  Interrupted: { label: "Gián đoạn", tone: "danger" },
  Cancelled: { label: "Đã hủy", tone: "neutral" },
  Declined: { label: "Bị từ chối", tone: "neutral" },
  Expired: { label: "Hết hạn", tone: "neutral" },
  NoShow: { label: "Không tham gia", tone: "neutral" },
  PaymentDisputed: { label: "Khiếu nại thanh toán", tone: "danger" },
};

const LISTING: Vocabulary = {
  Published: { label: "Đang mở bán", tone: "success" },
  PendingReview: { label: "Chờ duyệt", tone: "warning" },
  Draft: { label: "Nháp", tone: "neutral" },
  Hidden: { label: "Đã ẩn", tone: "neutral" },
  Suspended: { label: "Bị khóa", tone: "danger" },
};

const WITHDRAWAL: Vocabulary = {
  Pending: { label: "Chờ chi trả", tone: "warning" },
  Approved: { label: "Đã duyệt", tone: "accent" },
  Processing: { label: "Đang chuyển", tone: "accent" },
  Completed: { label: "Đã nhận tiền", tone: "success" },
  Rejected: { label: "Từ chối", tone: "danger" },
};

export const orderStatus = (status: string | null | undefined) => lookup(ORDER, status);
export const listingStatus = (status: string | null | undefined) => lookup(LISTING, status);
export const withdrawalStatus = (status: string | null | undefined) => lookup(WITHDRAWAL, status);

const BUYER_ENTRIES: Record<string, string> = {
  CreditDeposit: "Nạp Credit (SePay)",
  OrderHold: "Tạm giữ đơn thuê",
  OrderSettle: "Quyết toán phiên",
  SuspenseResolve: "Nạp Credit (khớp tay)",
  DisputeRefund: "Hoàn tiền tranh chấp",
  ManualAdjust: "Điều chỉnh",
};

const SELLER_ENTRIES: Record<string, string> = {
  OrderSettle: "Doanh thu phiên",
  EarningsRelease: "Mở khóa doanh thu",
  WithdrawHold: "Giữ tiền chờ rút",
  PayoutComplete: "Đã chi trả ngân hàng",
  PayoutReject: "Hoàn do từ chối rút",
  DisputeRefund: "Hoàn tranh chấp",
  ManualAdjust: "Điều chỉnh",
};

// The label of a wallet entry: the table's word for its type, else its description, else the type itself.
export function walletEntryLabel(
  side: "buyer" | "seller",
  entry: { type?: string | null; description?: string | null },
): string {
  const table = side === "buyer" ? BUYER_ENTRIES : SELLER_ENTRIES;
  const type = entry.type ?? "";
  if (Object.prototype.hasOwnProperty.call(table, type)) return table[type];
  return entry.description || type;
}

export type Presence = "online" | "busy" | "limited" | "paused" | "offline";

export function presenceOf(value: string | null | undefined): Presence {
  switch (value) {
    case "Available":
      return "online";
    case "Busy":
      return "busy";
    case "ProviderLimited":
      return "limited";
    case "Paused":
    case "Degraded":
      return "paused";
    default:
      return "offline";
  }
}

export const PRESENCE_LABEL: Record<Presence, string> = {
  online: "Sẵn sàng",
  busy: "Đang bận",
  limited: "Tạm hết quota",
  paused: "Tạm ngừng",
  offline: "Ngoại tuyến",
};

// Index = stars − 1.
export const RATING_WORDS = ["Tệ", "Chưa ổn", "Bình thường", "Hài lòng", "Rất hài lòng"] as const;

// Index 0 = Sunday, as the server counts days.
export const DAY_NAMES = ["CN", "T2", "T3", "T4", "T5", "T6", "T7"] as const;

// The titles of the agent's workspace tools, as the chat pane's cards and the history view show them; an unknown
// tool shows its own name.
const TOOL_LABELS: Record<string, string> = {
  workspace_info: "Xem tổng quan project",
  list_dir: "Liệt kê thư mục",
  glob: "Tìm file",
  grep: "Tìm trong code",
  read_file: "Đọc",
  write_file: "Ghi",
  edit_file: "Sửa",
  delete_path: "Xóa",
  move_path: "Di chuyển",
  run_command: "Chạy lệnh",
  get_diff: "Xem diff",
};

export function toolLabel(tool: string): string {
  return Object.prototype.hasOwnProperty.call(TOOL_LABELS, tool) ? TOOL_LABELS[tool] : tool;
}
