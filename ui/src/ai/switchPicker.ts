import type { Listing } from "../market/listing";

export const PICKER_SHOWN = 12;

// The listings a switch can go to: instantly available with a free slot; another seller first, then the same
// provider, then the lower price; ties keep the server's order.
export function pickerCandidates(
  listings: Listing[],
  request: { sellerName: string; providerCode: string },
): { all: Listing[]; shown: Listing[] } {
  const all = listings
    .filter((l) => l.instantAvailable && l.availableSlots > 0)
    .map((listing, index) => ({ listing, index }))
    .sort((a, b) => {
      const other = Number(b.listing.seller.displayName !== request.sellerName) - Number(a.listing.seller.displayName !== request.sellerName);
      if (other) return other;
      const same =
        Number(b.listing.providerCode === request.providerCode) - Number(a.listing.providerCode === request.providerCode);
      if (same) return same;
      return a.listing.pricePer1000Cu - b.listing.pricePer1000Cu || a.index - b.index;
    })
    .map((x) => x.listing);
  return { all, shown: all.slice(0, PICKER_SHOWN) };
}

const GO_ON =
  "Toàn bộ hội thoại và ngữ cảnh đã sẵn sàng — chọn máy bên dưới để AI mới tiếp tục liền mạch ngay trong đoạn chat này.";
const STOPPED =
  "Lượt vừa bị ngắt 0đ · Số dư Credit chưa dùng còn nguyên. Pelko đã lưu sẵn ngữ cảnh công việc — chọn máy mới để AI tiếp tục ngay đúng chỗ đang dở.";

export function pickerTexts(reason: string, sellerName: string): { title: string; text: string } {
  switch (reason) {
    case "budget-reached":
      return {
        title: "Đã dùng hết số dư ví Credit",
        text: "Hội thoại & ngữ cảnh đang dở vẫn được lưu nguyên trạng. Hãy nạp thêm Credit rồi chọn máy để tiếp tục đúng chỗ vừa dừng.",
      };
    case "idle-timeout":
      return {
        title: "Phiên tạm đóng do nghỉ 15 phút",
        text: "Credit chưa dùng đã hoàn lại ví 100% và ngữ cảnh đang dở vẫn giữ nguyên. Chọn máy bên dưới để tiếp tục ngay.",
      };
    case "resume-history":
      return { title: "Chọn người cho thuê để code tiếp", text: GO_ON };
    case "manual-switch":
    case "buyer-ended":
      return { title: "Chọn người cho thuê & làm tiếp ngay", text: GO_ON };
    case "time-up":
      return { title: "Phiên đã chạm thời lượng tối đa", text: STOPPED };
    default:
      return { title: `${sellerName} vừa hết quota token`, text: STOPPED };
  }
}

export const MIN_CREDIT = 5000;
