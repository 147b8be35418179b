import type { Tone } from "../lib/vocab";

// Soft background and strong text per tone, shared by badges and callouts.
export const TONE_SOFT: Record<Tone, string> = {
  neutral: "bg-bg-subtle text-muted border-border",
  accent: "bg-accent-soft text-accent border-accent/30",
  success: "bg-success-soft text-success border-success/30",
  warning: "bg-warning-soft text-warning border-warning/30",
  danger: "bg-danger-soft text-danger border-danger/30",
};
