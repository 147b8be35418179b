import { Outlet, useLocation } from "react-router";
import { ErrorBoundary } from "../kit/ErrorBoundary";
import { UpdateBanner } from "../update/UpdateBanner";
import { Sidebar } from "./Sidebar";

export function AppLayout() {
  const { pathname } = useLocation();
  return (
    <div className="flex h-full">
      <Sidebar />
      <main className="min-w-0 flex-1 overflow-y-auto">
        <UpdateBanner />
        <div className="mx-auto max-w-[72rem] p-8">
          <ErrorBoundary key={pathname} label="Màn hình">
            <Outlet />
          </ErrorBoundary>
        </div>
      </main>
    </div>
  );
}
