import { ArrowLeft, FolderOpen } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { usePolling } from "../hooks/usePolling";
import { Button, Callout, Skeleton } from "../kit";
import { apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import { obj } from "../lib/read";
import { readOrder } from "../orders/order";
import { awaitingSellerText } from "./orders";
import { pickProjectFolder } from "./pick";
import { addProjectOrder, findProjectByOrder, loadProjects, projectRoute } from "./store";

// Where a new or chosen order goes: straight into the project it was used in, else a choice of folder.
export function WorkspaceEntryPage() {
  const { orderId = "" } = useParams();
  const navigate = useNavigate();
  const known = useMemo(() => findProjectByOrder(orderId), [orderId]);
  const [error, setError] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const recent = useMemo(() => loadProjects().slice(0, 6), []);
  const order = usePolling<unknown>(known ? null : apiPath`/api/v1/orders/${orderId}`);
  const info = order.data ? (readOrder(obj(order.data)) ?? undefined) : undefined;

  useEffect(() => {
    if (known) navigate(projectRoute(known.root), { replace: true });
  }, [known, navigate]);

  const enter = (root: string) => {
    addProjectOrder(root, orderId);
    navigate(projectRoute(root), { replace: true });
  };

  const choose = async () => {
    if (picking) return;
    setError(null);
    setPicking(true);
    try {
      const record = await pickProjectFolder();
      if (record) enter(record.root);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setPicking(false);
    }
  };

  if (known) return null;
  return (
    <div className="h-full overflow-y-auto bg-bg">
      <div className="mx-auto max-w-2xl p-8">
        <Button variant="ghost" size="sm" leftIcon={<ArrowLeft size={15} />} onClick={() => navigate(-1)}>
          Quay lại
        </Button>
        {order.loading && !info ? (
          <Skeleton className="mt-6 h-8 w-2/3" />
        ) : (
          <>
            <h1 className="mt-6 text-2xl font-semibold tracking-tight text-fg">Chọn dự án cho đơn {info?.orderNo ?? ""}</h1>
            <p className="mt-1 text-sm text-muted">
              AI của {info?.sellerName || "người cho thuê"} sẽ làm việc trong thư mục dự án bạn chọn.
            </p>
            {info?.status === "AwaitingSellerConfirm" && (
              <Callout tone="warning" className="mt-4" title="Đơn đang chờ người cho thuê chấp nhận">
                {awaitingSellerText(info.sellerName)}
              </Callout>
            )}
          </>
        )}
        {(error || order.error) && (
          <Callout tone="danger" className="mt-5">
            {error ?? order.error}
          </Callout>
        )}
        <Button className="mt-6" leftIcon={<FolderOpen size={16} />} onClick={() => void choose()} loading={picking}>
          Mở thư mục dự án…
        </Button>
        {recent.length > 0 && (
          <section className="mt-8">
            <h2 className="mb-2 text-sm font-semibold text-fg">Dự án gần đây</h2>
            <ul className="flex flex-col gap-2">
              {recent.map((r) => (
                <li key={r.root}>
                  <button
                    type="button"
                    onClick={() => enter(r.root)}
                    className="w-full rounded-md border border-border bg-surface px-4 py-2.5 text-left hover:border-border-strong hover:bg-bg-subtle"
                  >
                    <span className="block text-sm font-semibold text-fg">{r.name}</span>
                    <span className="block truncate font-mono text-xs text-muted">{r.root}</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </div>
  );
}
