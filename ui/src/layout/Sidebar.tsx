import {
  Briefcase,
  ClipboardList,
  FolderGit2,
  History,
  LayoutDashboard,
  ListChecks,
  Package,
  Settings,
  Store,
  Wallet,
  Wand2,
  type LucideIcon,
} from "lucide-react";
import { NavLink } from "react-router";
import { Avatar, cx, Logo } from "../kit";
import { useSession } from "../session/SessionContext";
import { NAVIGATION, ROLE_LABEL } from "./navigation";
import { ThemeSwitch } from "./ThemeSwitch";

const ICONS: Record<string, LucideIcon> = {
  "/projects": FolderGit2,
  "/market": Store,
  "/orders": ClipboardList,
  "/wallet": Wallet,
  "/history": History,
  "/seller": LayoutDashboard,
  "/seller/setup": Wand2,
  "/seller/listings": Package,
  "/seller/orders": ListChecks,
  "/seller/fees": Briefcase,
};

function NavEntry({ to, label, end, icon: Icon }: { to: string; label: string; end?: boolean; icon: LucideIcon }) {
  return (
    <NavLink
      to={to}
      end={end}
      className={({ isActive }) =>
        cx(
          "flex h-9 items-center gap-2.5 rounded-md px-2.5 text-sm transition-colors",
          isActive ? "bg-accent-soft font-medium text-accent" : "text-muted hover:bg-bg-subtle hover:text-fg",
        )
      }
    >
      <Icon size={16} aria-hidden />
      {label}
    </NavLink>
  );
}

export function Sidebar() {
  const { user, mode, gatewayConnected } = useSession();
  return (
    <aside className="flex w-60 shrink-0 flex-col border-r border-border bg-bg-subtle">
      <div className="px-4 pt-4 pb-3">
        <Logo withWord />
      </div>
      <div className="mx-3 mb-3 rounded-md border border-border bg-surface px-3 py-2 text-xs text-muted">
        Tài khoản <span className="font-semibold text-fg">{ROLE_LABEL[mode]}</span>
      </div>
      <nav aria-label="Điều hướng" className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-3">
        {NAVIGATION[mode].map((item) => (
          <NavEntry key={item.to} {...item} icon={ICONS[item.to]} />
        ))}
        <div className="my-2 border-t border-border" />
        <NavEntry to="/settings" label="Cài đặt" icon={Settings} />
      </nav>
      <div className="flex items-center gap-2.5 border-t border-border px-4 py-3">
        <Avatar name={user?.displayName} src={user?.avatarUrl} />
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-medium text-fg">{user?.displayName}</p>
          <p className="flex items-center gap-1.5 text-xs text-muted">
            <span
              aria-hidden
              className={cx("inline-block size-2 rounded-full", gatewayConnected ? "bg-success" : "bg-warning")}
            />
            {gatewayConnected ? "Đã kết nối" : "Đang kết nối…"}
          </p>
        </div>
        <ThemeSwitch />
      </div>
    </aside>
  );
}
