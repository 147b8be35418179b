import type { ReactNode } from "react";
import { cx } from "./cx";
import { Skeleton } from "./Skeleton";

export interface Column<Row> {
  key: string;
  header: ReactNode;
  width?: string;
  align?: "left" | "right" | "center";
  cell: (row: Row) => ReactNode;
}

export interface DataTableProps<Row> {
  columns: Column<Row>[];
  rows: Row[] | null | undefined;
  rowKey: (row: Row) => string;
  loading?: boolean;
  onRowClick?: (row: Row) => void;
  empty?: ReactNode;
}

const ALIGN = { left: "text-left", right: "text-right", center: "text-center" } as const;

export function DataTable<Row>({ columns, rows, rowKey, loading, onRowClick, empty }: DataTableProps<Row>) {
  const list = rows ?? [];
  if (!loading && list.length === 0 && empty) return <>{empty}</>;
  return (
    <table className="w-full border-collapse text-sm tabular-nums">
      <thead>
        <tr className="border-b border-border">
          {columns.map((c) => (
            <th
              key={c.key}
              style={c.width ? { width: c.width } : undefined}
              className={cx("px-4 py-2.5 text-xs font-semibold text-muted", ALIGN[c.align ?? "left"])}
            >
              {c.header}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {loading
          ? Array.from({ length: 5 }, (_, i) => (
              <tr key={`skeleton-${i}`} className="border-b border-border last:border-0">
                {columns.map((c) => (
                  <td key={c.key} className="px-4 py-3">
                    <Skeleton />
                  </td>
                ))}
              </tr>
            ))
          : list.map((row) => (
              <tr
                key={rowKey(row)}
                onClick={onRowClick ? () => onRowClick(row) : undefined}
                className={cx("border-b border-border last:border-0", onRowClick && "cursor-pointer hover:bg-bg-subtle")}
              >
                {columns.map((c) => (
                  <td key={c.key} className={cx("px-4 py-3 text-fg", ALIGN[c.align ?? "left"])}>
                    {c.cell(row)}
                  </td>
                ))}
              </tr>
            ))}
      </tbody>
    </table>
  );
}
