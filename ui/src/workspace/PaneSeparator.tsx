import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { storedWidth, storeWidth } from "./panes";

// A side pane's width, kept in local storage: dragged through its separator, reset by a double click.
export function usePaneWidth(key: string, fallback: number, drag: (start: number, dx: number) => number) {
  const [width, setWidth] = useState(() => storedWidth(key, fallback));
  const dragStart = useRef(0);
  const set = (w: number) => {
    setWidth(w);
    storeWidth(key, w);
  };
  return {
    width,
    onDrag: (dx: number, start: boolean) => {
      if (start) dragStart.current = width;
      else set(drag(dragStart.current, dx));
    },
    onReset: () => set(fallback),
  };
}

export function PaneSeparator({ title, onDrag, onReset }: { title: string; onDrag: (dx: number, start: boolean) => void; onReset: () => void }) {
  const from = useRef<number | null>(null);
  const end = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (from.current === null) return;
    from.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    document.body.style.userSelect = "";
    document.body.style.cursor = "";
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      title={title}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        from.current = e.clientX;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        document.body.style.userSelect = "none";
        document.body.style.cursor = "col-resize";
        onDrag(0, true);
      }}
      onPointerMove={(e) => {
        if (from.current !== null) onDrag(e.clientX - from.current, false);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={onReset}
      className="w-1 shrink-0 cursor-col-resize bg-border hover:bg-accent"
    />
  );
}
