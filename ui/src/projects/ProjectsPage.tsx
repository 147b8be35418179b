import { FolderOpen, FolderPlus, Trash2 } from "lucide-react";
import { useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { useCountdown } from "../hooks/useCountdown";
import { usePolling } from "../hooks/usePolling";
import { Badge, Button, Callout, PageHeader } from "../kit";
import { formatDate, formatDuration } from "../lib/format";
import { orderStatus } from "../lib/vocab";
import { errorText } from "../native/invoke";
import { readOrders, type Order } from "../orders/order";
import { activeOrderOf } from "./orders";
import { pickProjectFolder } from "./pick";
import { folderName, loadProjects, projectRoute, removeProject, type ProjectRecord } from "./store";

function ActiveOrderCallout({ order }: { order: Order }) {
  const left = useCountdown(order.scheduledEnd);
  const running = (order.status === "Confirmed" || order.status === "InProgress") && left > 0;
  return (
    <Callout
      tone="accent"
      className="mb-6"
      title={`Bạn đang thuê AI của ${order.sellerName} · ${orderStatus(order.status).label}${running ? ` · còn ${formatDuration(left)}` : ""}`}
    >
      Mở dự án bất kỳ bên dưới để dùng – AI chuyển theo dự án bạn đang mở, mỗi dự án giữ lịch sử hội thoại riêng.
    </Callout>
  );
}

function ProjectRow({
  record,
  aiHere,
  onOpen,
  onRemove,
}: {
  record: ProjectRecord;
  aiHere: boolean;
  onOpen: () => void;
  onRemove: () => void;
}) {
  return (
    <li className="group relative">
      <button
        type="button"
        onClick={onOpen}
        className="flex w-full items-center gap-4 rounded-md border border-border bg-surface px-4 py-3 text-left hover:border-border-strong hover:bg-bg-subtle"
      >
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-md bg-accent-soft text-base font-semibold text-accent">
          {folderName(record.root).charAt(0).toUpperCase()}
        </span>
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-2">
            <span className="truncate text-sm font-semibold text-fg">{record.name}</span>
            {aiHere && <Badge tone="success">AI vừa dùng ở đây</Badge>}
            {record.handoff && <Badge tone="warning">Có việc dang dở</Badge>}
          </span>
          <span className="mt-0.5 block truncate font-mono text-xs text-muted">{record.root}</span>
        </span>
        <span className="shrink-0 pr-8 text-xs text-faint">{formatDate(record.lastOpened)}</span>
      </button>
      <button
        type="button"
        title="Xóa khỏi danh sách (không xóa file)"
        aria-label="Xóa khỏi danh sách (không xóa file)"
        onClick={onRemove}
        className="absolute top-1/2 right-3 -translate-y-1/2 rounded-sm p-1.5 text-faint opacity-0 group-hover:opacity-100 hover:bg-danger-soft hover:text-danger focus-visible:opacity-100"
      >
        <Trash2 size={15} />
      </button>
    </li>
  );
}

// The buyer's home: the known project folders, newest first, and the way to open another.
export function ProjectsPage() {
  const navigate = useNavigate();
  const [records, setRecords] = useState<ProjectRecord[]>(() => loadProjects());
  const [error, setError] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const orders = usePolling<unknown>("/api/v1/orders?role=buyer&pageSize=20", 20_000);
  const active = useMemo(() => activeOrderOf(readOrders(orders.data)), [orders.data]);

  const open = async () => {
    if (picking) return;
    setError(null);
    setPicking(true);
    try {
      const record = await pickProjectFolder();
      if (record) navigate(projectRoute(record.root));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setPicking(false);
    }
  };

  return (
    <div>
      <PageHeader
        title="Dự án của tôi"
        description="Mở thư mục code trên máy bạn, chọn người cho thuê ngay trong dự án và để AI làm việc trực tiếp trên đó."
        actions={
          <Button leftIcon={<FolderOpen size={16} />} onClick={() => void open()} loading={picking}>
            Mở thư mục dự án
          </Button>
        }
      />
      {error && (
        <Callout tone="danger" className="mb-6">
          {error}
        </Callout>
      )}
      {active && <ActiveOrderCallout order={active} />}
      {records.length === 0 ? (
        <button
          type="button"
          onClick={() => void open()}
          className="flex w-full flex-col items-center gap-3 rounded-lg border-2 border-dashed border-border-strong px-8 py-14 text-center hover:border-accent hover:bg-accent-soft"
        >
          <FolderPlus size={36} className="text-accent" />
          <span className="text-base font-semibold text-fg">Mở dự án đầu tiên</span>
          <span className="max-w-md text-sm text-muted">
            Chọn thư mục project trên máy. Sau đó chọn người cho thuê ở mục <b className="text-fg">Chợ AI</b> bên trong
            dự án – AI sẽ đọc, sửa code ngay trong thư mục này.
          </span>
        </button>
      ) : (
        <ul className="flex flex-col gap-2">
          {records.map((r) => (
            <ProjectRow
              key={r.root}
              record={r}
              aiHere={Boolean(active && r.orderIds.includes(active.id))}
              onOpen={() => navigate(projectRoute(r.root))}
              onRemove={() => {
                removeProject(r.root);
                setRecords(loadProjects());
              }}
            />
          ))}
        </ul>
      )}
    </div>
  );
}
