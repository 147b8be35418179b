import { ExternalLink } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { Button, Card, CardHeader, PageHeader, Skeleton } from "../kit";
import { errorText, invokeCommand } from "../native/invoke";
import { openWebsitePage, type WebsitePage } from "../native/website";
import { useSession } from "../session/SessionContext";
import type { AuthState } from "../session/types";
import { BUSY_WARNING } from "../update/UpdateBanner";
import { offeredVersion, type UpdateStatus } from "../update/types";
import { useUpdateInstall } from "../update/useUpdateInstall";

function LinkRow({ label, page }: { label: string; page: WebsitePage }) {
  return (
    <button
      type="button"
      onClick={() => openWebsitePage(page)}
      className="flex w-full items-center justify-between px-5 py-3 text-left text-sm text-fg hover:bg-bg-subtle"
    >
      <span>{label}</span>
      <ExternalLink size={16} aria-hidden className="text-faint" />
    </button>
  );
}

// A fact of the app; a placeholder bar while it is being read (`known` false).
function FactRow({ label, known = true, children }: { label: string; known?: boolean; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 px-5 py-3 text-sm">
      <span className="text-muted">{label}</span>
      {known ? (
        <span className="selectable min-w-0 truncate text-fg">{children}</span>
      ) : (
        <Skeleton className="h-4 w-40" />
      )}
    </div>
  );
}

function UpdateSection() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const { installing, percent, error: installError, install } = useUpdateInstall();

  async function check() {
    setChecking(true);
    setCheckError(null);
    try {
      setStatus(await invokeCommand<UpdateStatus>("update_check"));
    } catch (e) {
      setCheckError(errorText(e));
    } finally {
      setChecking(false);
    }
  }

  const version = offeredVersion(status);
  const failure = checkError ?? installError;
  return (
    <div className="flex items-start justify-between gap-4 px-5 py-4">
      <span className="pt-2 text-sm text-muted">Cập nhật ứng dụng</span>
      <div className="flex flex-col items-end gap-1.5 text-right">
        {version ? (
          <Button onClick={() => void install()} disabled={installing}>
            {installing ? (percent === null ? "Đang tải…" : `Đang tải ${percent}%`) : `Cập nhật lên ${version}`}
          </Button>
        ) : (
          <Button variant="outline" onClick={() => void check()} disabled={checking}>
            {checking ? "Đang kiểm tra…" : "Kiểm tra cập nhật"}
          </Button>
        )}
        {status && !status.enabled && <p className="text-xs text-faint">Bản thử nghiệm – không tự cập nhật.</p>}
        {status && status.enabled && !status.available && <p className="text-xs text-faint">Bạn đang dùng bản mới nhất.</p>}
        {version && status?.busy && <p className="text-xs text-warning">{BUSY_WARNING}</p>}
        {failure && <p className="text-xs text-danger">{failure}</p>}
      </div>
    </div>
  );
}

export function SettingsPage() {
  const { user, mode, setUser } = useSession();
  const [facts, setFacts] = useState<AuthState | null>(null);
  const [factsError, setFactsError] = useState<string | null>(null);
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const [signingOut, setSigningOut] = useState(false);

  useEffect(() => {
    let gone = false;
    invokeCommand<AuthState>("auth_state").then(
      (answer) => {
        if (!gone) setFacts(answer);
      },
      (e) => {
        if (!gone) setFactsError(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  async function signOut() {
    setSigningOut(true);
    setSignOutError(null);
    try {
      await invokeCommand("logout");
      setUser(null);
    } catch (e) {
      setSignOutError(errorText(e));
      setSigningOut(false);
    }
  }

  const role = mode === "seller" ? "Người cho thuê" : "Người thuê";
  const device = facts ? (facts.deviceId ? `${facts.deviceId.slice(0, 8)}…` : "…") : "";
  return (
    <div>
      <PageHeader title="Cài đặt" />
      <div className="flex flex-col gap-6">
        <Card>
          <CardHeader title="Tài khoản" description={`${user?.displayName ?? ""} · ${user?.email ?? ""} · ${role}`} />
          <div className="divide-y divide-border">
            {mode === "seller" && <LinkRow label="Tài khoản ngân hàng nhận tiền" page="/app/bank-accounts" />}
            <LinkRow label="Liên kết Telegram & thông báo" page="/app/notifications" />
            <LinkRow label="Bảo mật, xác thực 2 bước, thiết bị" page="/app/security" />
            <LinkRow label="Hồ sơ công khai" page="/app/profile" />
          </div>
        </Card>
        <Card>
          <CardHeader title="Ứng dụng" />
          <div className="divide-y divide-border">
            {factsError && <p className="px-5 py-3 text-sm text-danger">{factsError}</p>}
            <FactRow label="Phiên bản" known={facts !== null || factsError !== null}>
              {facts?.version ?? ""}
            </FactRow>
            <FactRow label="Máy chủ" known={facts !== null || factsError !== null}>
              <span className="font-mono text-xs">{facts?.apiUrl ?? ""}</span>
            </FactRow>
            <FactRow label="Mã thiết bị" known={facts !== null || factsError !== null}>
              <span className="font-mono text-xs">{device}</span>
            </FactRow>
            <UpdateSection />
          </div>
        </Card>
        <div className="flex flex-col items-start gap-2">
          <Button variant="outline" onClick={() => void signOut()} loading={signingOut}>
            Đăng xuất
          </Button>
          {signOutError && <p className="text-sm text-danger">{signOutError}</p>}
        </div>
      </div>
    </div>
  );
}
