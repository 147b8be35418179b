import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setBridge } from "../src/native/bridge";

// Waits end on what they wait for; the limit is only there so a broken test fails (the machine may be busy).
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  setBridge(null);
  document.documentElement.classList.remove("dark");
  localStorage.clear();
  window.history.replaceState(null, "", "/");
});
