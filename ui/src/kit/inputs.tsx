import type { InputHTMLAttributes, SelectHTMLAttributes, TextareaHTMLAttributes } from "react";
import { cx } from "./cx";

// One look for every text control: border, focus ring, faint placeholder, danger border when invalid.
const CONTROL =
  "w-full rounded-md border bg-surface px-3 text-sm text-fg placeholder:text-faint outline-none transition-shadow " +
  "focus:border-accent focus:ring-3 focus:ring-ring disabled:opacity-60";

function border(invalid?: boolean) {
  return invalid ? "border-danger" : "border-border";
}

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  invalid?: boolean;
}

export function TextField({ invalid, className, ...rest }: TextFieldProps) {
  return (
    <input
      aria-invalid={invalid || undefined}
      className={cx(CONTROL, "h-9 select-text", border(invalid), className)}
      {...rest}
    />
  );
}

export interface TextAreaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  invalid?: boolean;
}

export function TextArea({ invalid, className, ...rest }: TextAreaProps) {
  return (
    <textarea
      aria-invalid={invalid || undefined}
      className={cx(CONTROL, "py-2 select-text", border(invalid), className)}
      {...rest}
    />
  );
}

export interface SelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  invalid?: boolean;
}

export function Select({ invalid, className, children, ...rest }: SelectProps) {
  return (
    <select aria-invalid={invalid || undefined} className={cx(CONTROL, "h-9", border(invalid), className)} {...rest}>
      {children}
    </select>
  );
}
