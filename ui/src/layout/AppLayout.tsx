import { Outlet } from "react-router";
import { UpdateBanner } from "../update/UpdateBanner";
import { Sidebar } from "./Sidebar";

export function AppLayout() {
  return (
    <div className="flex h-full">
      <Sidebar />
      <main className="min-w-0 flex-1 overflow-y-auto">
        <UpdateBanner />
        <div className="mx-auto max-w-[72rem] p-8">
          <Outlet />
        </div>
      </main>
    </div>
  );
}
