import { Download, X } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../kit";
import { invokeCommand } from "../native/invoke";
import { offeredVersion, type UpdateStatus } from "./types";
import { useUpdateInstall } from "./useUpdateInstall";

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

export const BUSY_WARNING = "Đang có phiên thuê chạy – cập nhật sẽ khởi động lại app và ngắt phiên.";

// Offers a new release at the top of the layout: checks 5 s after it appears, then every 6 hours.
export function UpdateBanner() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const { installing, percent, error, install } = useUpdateInstall();

  useEffect(() => {
    let gone = false;
    const check = () => {
      invokeCommand<UpdateStatus>("update_check").then(
        (s) => {
          if (!gone) setStatus(s);
        },
        () => {},
      );
    };
    let every: number | undefined;
    const first = window.setTimeout(() => {
      check();
      every = window.setInterval(check, CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      gone = true;
      window.clearTimeout(first);
      if (every !== undefined) window.clearInterval(every);
    };
  }, []);

  const version = offeredVersion(status);
  if (!status || !version || version === dismissed) return null;

  if (installing) {
    const progress = percent === null ? "…" : ` – ${percent}%`;
    return (
      <div role="status" className="flex items-center gap-3 border-b border-accent/30 bg-accent-soft px-6 py-2.5 text-sm text-fg">
        <Download size={16} className="shrink-0 text-accent" aria-hidden />
        <span>{`Đang tải bản ${version}${progress} Pelko sẽ tự khởi động lại.`}</span>
      </div>
    );
  }

  return (
    <div role="status" className="flex items-center gap-3 border-b border-accent/30 bg-accent-soft px-6 py-2.5 text-sm text-fg">
      <Download size={16} className="shrink-0 text-accent" aria-hidden />
      <div className="min-w-0 flex-1">
        <p>
          <span className="font-semibold">{`Đã có Pelko ${version}`}</span>
          <span className="text-muted">
            {` (bạn đang dùng ${status.currentVersion})`}
            {status.notes ? ` · ${status.notes}` : ""}
          </span>
        </p>
        {status.busy && <p className="text-warning">{`${BUSY_WARNING} Nên cập nhật khi xong việc.`}</p>}
        {error && <p className="text-danger">{error}</p>}
      </div>
      <Button size="sm" onClick={() => void install()}>
        Cập nhật ngay
      </Button>
      <button
        type="button"
        aria-label="Để sau"
        title="Để sau"
        onClick={() => setDismissed(version)}
        className="rounded-sm p-1 text-muted hover:bg-bg-subtle hover:text-fg"
      >
        <X size={16} aria-hidden />
      </button>
    </div>
  );
}
