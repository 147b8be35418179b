import { Navigate, Route, Routes } from "react-router";
import { ErrorBoundary } from "../kit/ErrorBoundary";
import { AppLayout } from "../layout/AppLayout";
import { SettingsPage } from "../screens/SettingsPage";
import { SignInPage } from "../screens/SignInPage";
import { useSession } from "../session/SessionContext";
import { STARTUP_SLOW_TEXT } from "../session/SessionProvider";
import { homeOf } from "../session/types";
import { SCREENS } from "./screens";

// What each path shows, by who is signed in: nobody sees the sign-in screen on every path; a buyer and a seller
// each have their own paths, and a path of the other mode (or any unknown one) leads to the mode's home.
export function AppRoutes() {
  const { user, loading, slow, mode } = useSession();
  if (loading) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted" role="status">
        <p>Đang khởi động Pelko…</p>
        {slow && <p>{STARTUP_SLOW_TEXT}</p>}
      </div>
    );
  }
  if (!user) return <SignInPage />;

  const home = homeOf(mode);
  return (
    <Routes>
      <Route element={<AppLayout />}>
        <Route index element={<Navigate to={home} replace />} />
        {mode === "buyer" ? (
          <>
            <Route path="projects" element={<SCREENS.Projects />} />
            <Route path="market" element={<SCREENS.Market />} />
            <Route path="market/:slug" element={<SCREENS.ListingDetail />} />
            <Route path="orders" element={<SCREENS.Orders role="buyer" />} />
            <Route path="wallet" element={<SCREENS.Wallet />} />
            <Route path="history" element={<SCREENS.History />} />
          </>
        ) : (
          <>
            <Route path="seller" element={<SCREENS.SellerDashboard />} />
            <Route path="seller/fees" element={<SCREENS.SellerEarnings />} />
            <Route path="seller/setup" element={<SCREENS.SellerSetup />} />
            <Route path="seller/listings" element={<SCREENS.SellerListings />} />
            <Route path="seller/orders" element={<SCREENS.Orders role="seller" />} />
          </>
        )}
        <Route path="orders/:id" element={<SCREENS.OrderDetail />} />
        <Route path="settings" element={<SettingsPage />} />
      </Route>
      {mode === "buyer" && (
        <>
          <Route path="workspace/:orderId" element={<ErrorBoundary label="Không gian làm việc"><SCREENS.WorkspaceEntry /></ErrorBoundary>} />
          <Route path="project" element={<ErrorBoundary label="Không gian làm việc"><SCREENS.ProjectWorkspace /></ErrorBoundary>} />
        </>
      )}
      <Route path="*" element={<Navigate to={home} replace />} />
    </Routes>
  );
}
