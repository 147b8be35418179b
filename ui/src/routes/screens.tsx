import type { ComponentType } from "react";
import { HistoryPage } from "../history/HistoryPage";
import { ProjectsPage } from "../projects/ProjectsPage";
import { WorkspaceEntryPage } from "../projects/WorkspaceEntryPage";
import { PendingScreen } from "../screens/PendingScreen";
import { WalletPage } from "../wallet/WalletPage";
import { ProjectWorkspace } from "../workspace/ProjectWorkspace";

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
  Projects: ProjectsPage,
  Market: pending("Marketplace"),
  ListingDetail: pending("Marketplace"),
  Orders: ({ role }) => <PendingScreen title={role === "seller" ? "Đơn của khách" : "Đơn thuê của tôi"} />,
  OrderDetail: pending("Đơn thuê"),
  Wallet: WalletPage,
  History: HistoryPage,
  SellerDashboard: pending("Bảng điều khiển"),
  SellerEarnings: pending("Doanh thu & Rút tiền"),
  SellerSetup: pending("Thiết lập nhanh"),
  SellerListings: pending("Gói xả quota"),
  WorkspaceEntry: WorkspaceEntryPage,
  ProjectWorkspace,
};
