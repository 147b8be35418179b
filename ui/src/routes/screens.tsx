import type { ComponentType } from "react";
import { ListingDetailPage } from "../market/ListingDetailPage";
import { MarketPage } from "../market/MarketPage";
import { OrderDetailPage } from "../orders/OrderDetailPage";
import { OrdersPage } from "../orders/OrdersPage";
import { PendingScreen } from "../screens/PendingScreen";

// The screens each route shows. Each entry is replaced by its real screen as it is built.
const pending = (title: string): ComponentType => () => <PendingScreen title={title} />;

export const SCREENS: {
  Projects: ComponentType;
  Market: ComponentType;
  ListingDetail: ComponentType;
  Orders: ComponentType<{ role: "buyer" | "seller" }>;
  OrderDetail: ComponentType;
  Wallet: ComponentType;
  History: ComponentType;
  SellerDashboard: ComponentType;
  SellerEarnings: ComponentType;
  SellerSetup: ComponentType;
  SellerListings: ComponentType;
  WorkspaceEntry: ComponentType;
  ProjectWorkspace: ComponentType;
} = {
  Projects: pending("Dự án của tôi"),
  Market: MarketPage,
  ListingDetail: ListingDetailPage,
  Orders: OrdersPage,
  OrderDetail: OrderDetailPage,
  Wallet: pending("Ví Credit"),
  History: pending("Lịch sử làm việc"),
  SellerDashboard: pending("Bảng điều khiển"),
  SellerEarnings: pending("Doanh thu & Rút tiền"),
  SellerSetup: pending("Thiết lập nhanh"),
  SellerListings: pending("Gói xả quota"),
  WorkspaceEntry: pending("Phiên làm việc"),
  ProjectWorkspace: pending("Dự án"),
};
