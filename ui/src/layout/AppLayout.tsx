import { useLayoutEffect, useRef } from "react";
import { Outlet, useLocation } from "react-router";
import { ErrorBoundary } from "../kit/ErrorBoundary";
import { UpdateBanner } from "../update/UpdateBanner";
import { Sidebar } from "./Sidebar";

export function AppLayout() {
  const main = useRef<HTMLElement>(null);
  const { pathname } = useLocation();
  // The main area outlives the screens it shows: each route starts at its top, never at the previous one's scroll.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [pathname]);

  return (
    <div className="flex h-full">
      <Sidebar />
      <main ref={main} className="min-w-0 flex-1 overflow-y-auto">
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
