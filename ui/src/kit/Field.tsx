import { useId, type ReactElement, type ReactNode } from "react";
import { cloneElement, isValidElement } from "react";

export interface FieldProps {
  label: ReactNode;
  optional?: boolean;
  error?: string | null;
  hint?: ReactNode;
  children: ReactNode;
  className?: string;
}

// A labelled control with either its error (announced) or a hint under it. The label is tied to a single child
// control through its id.
export function Field({ label, optional, error, hint, children, className }: FieldProps) {
  const generated = useId();
  let control = children;
  let id: string | undefined;
  if (isValidElement(children)) {
    const child = children as ReactElement<{ id?: string }>;
    id = child.props.id ?? generated;
    control = cloneElement(child, { id });
  }
  return (
    <div className={className ?? "flex flex-col gap-1.5"}>
      <label htmlFor={id} className="text-sm font-medium text-fg">
        {label}
        {optional && <span className="ml-1 font-normal text-faint">(tùy chọn)</span>}
      </label>
      {control}
      {error ? (
        <p role="alert" className="text-xs text-danger">
          {error}
        </p>
      ) : hint ? (
        <p className="text-xs text-muted">{hint}</p>
      ) : null}
    </div>
  );
}
