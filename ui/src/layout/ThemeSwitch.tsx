import { Moon, Sun } from "lucide-react";
import { useState } from "react";

export const THEME_KEY = "pelko-theme";

// Flips the "dark" class on the document element and remembers the choice for the next start.
export function ThemeSwitch() {
  const [dark, setDark] = useState(() => document.documentElement.classList.contains("dark"));

  function flip() {
    const next = !dark;
    document.documentElement.classList.toggle("dark", next);
    try {
      localStorage.setItem(THEME_KEY, next ? "dark" : "light");
    } catch {
      // Storage may be unavailable; the theme still changes for this run.
    }
    setDark(next);
  }

  return (
    <button
      type="button"
      onClick={flip}
      aria-label="Giao diện"
      title="Giao diện"
      className="rounded-sm p-1.5 text-muted hover:bg-bg-subtle hover:text-fg"
    >
      {dark ? <Sun size={16} aria-hidden /> : <Moon size={16} aria-hidden />}
    </button>
  );
}
