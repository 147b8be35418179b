import { useEffect, useRef, useState, type ReactNode } from "react";

// A scrolling list of fixed-height rows that renders only the rows in view (and a screenful around them), so a
// diff of tens of thousands of lines costs no more to show than one screen.
export function VirtualRows<T>({
  items,
  rowHeight,
  render,
  className,
  label,
}: {
  items: readonly T[];
  rowHeight: number;
  render: (item: T, index: number) => ReactNode;
  className?: string;
  label?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watcher = new ResizeObserver(measure);
    watcher.observe(el);
    return () => watcher.disconnect();
  }, []);

  // Without a measured height (not laid out yet) a tall screen's worth is drawn.
  const height = view.height > 0 ? view.height : 1200;
  const first = Math.max(0, Math.floor(view.top / rowHeight) - 20);
  const last = Math.min(items.length, Math.ceil((view.top + height) / rowHeight) + 20);
  const shown = [];
  for (let i = first; i < last; i++) shown.push(render(items[i], i));

  return (
    <div
      ref={box}
      aria-label={label}
      onScroll={(e) => {
        const el = e.currentTarget;
        setView({ top: el.scrollTop, height: el.clientHeight });
      }}
      className={className}
    >
      <div className="w-max min-w-full">
        <div aria-hidden style={{ height: first * rowHeight }} />
        {shown}
        <div aria-hidden style={{ height: (items.length - last) * rowHeight }} />
      </div>
    </div>
  );
}
