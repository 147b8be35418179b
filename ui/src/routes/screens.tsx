import type { ComponentType } from "react";
import { HistoryPage } from "../history/HistoryPage";
import { ProjectsPage } from "../projects/ProjectsPage";
import { WorkspaceEntryPage } from "../projects/WorkspaceEntryPage";
import { ListingDetailPage } from "../market/ListingDetailPage";
import { MarketPage } from "../market/MarketPage";
import { OrderDetailPage } from "../orders/OrderDetailPage";
import { OrdersPage } from "../orders/OrdersPage";
import { SellerDashboard } from "../seller/SellerDashboard";
import { SellerEarnings } from "../seller/SellerEarnings";
import { SellerListings } from "../seller/SellerListings";
import { SellerSetup } from "../seller/SellerSetup";
import { WalletPage } from "../wallet/WalletPage";
import { ProjectWorkspace } from "../workspace/ProjectWorkspace";

// The screens each route shows.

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
  Market: MarketPage,
  ListingDetail: ListingDetailPage,
  Orders: OrdersPage,
  OrderDetail: OrderDetailPage,
  Wallet: WalletPage,
  History: HistoryPage,
  SellerDashboard,
  SellerEarnings,
  SellerSetup,
  SellerListings,
  WorkspaceEntry: WorkspaceEntryPage,
  ProjectWorkspace,
};
