import type { KeyboardEvent } from "react";
import { isComposingKey } from "./keys";

// A key handler that makes a focusable non-button element (a card, a choice) act on Enter and Space like a button;
// keys meant for a control inside it are left alone.
export function activateOnKey(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || isComposingKey(event)) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      action();
    }
  };
}
