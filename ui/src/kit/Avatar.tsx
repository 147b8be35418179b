import { cx } from "./cx";

// Upper-case first letters of the first two words; "?" without a name.
export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean).slice(0, 2);
  if (words.length === 0) return "?";
  return words.map((w) => Array.from(w)[0].toUpperCase()).join("");
}

export function Avatar({ name, src, size = 32, className }: { name?: string | null; src?: string | null; size?: number; className?: string }) {
  const box = { width: size, height: size };
  if (src) return <img src={src} alt={name ?? ""} style={box} className={cx("shrink-0 rounded-full object-cover", className)} />;
  return (
    <span
      aria-hidden
      style={{ ...box, fontSize: size * 0.38 }}
      className={cx("inline-flex shrink-0 items-center justify-center rounded-full bg-accent-soft font-semibold text-accent", className)}
    >
      {initials(name)}
    </span>
  );
}
