import type { Mode } from "../session/types";

export interface NavItem {
  to: string;
  label: string;
  // Active only on exactly this path (otherwise also on everything below it).
  end?: boolean;
}

export const NAVIGATION: Record<Mode, NavItem[]> = {
  buyer: [
    { to: "/projects", label: "Dự án của tôi" },
    { to: "/market", label: "Marketplace" },
    { to: "/orders", label: "Đơn thuê của tôi" },
    { to: "/wallet", label: "Ví Credit" },
    { to: "/history", label: "Lịch sử làm việc" },
  ],
  seller: [
    { to: "/seller", label: "Bảng điều khiển", end: true },
    { to: "/seller/setup", label: "Thiết lập nhanh" },
    { to: "/seller/listings", label: "Gói xả quota" },
    { to: "/seller/orders", label: "Đơn của khách" },
    { to: "/seller/fees", label: "Doanh thu & Rút tiền" },
  ],
};

export const ROLE_LABEL: Record<Mode, string> = { buyer: "Người thuê", seller: "Người cho thuê" };
