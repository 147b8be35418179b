import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { setBridge } from "../src/native/bridge";

afterEach(() => {
  cleanup();
  setBridge(null);
  document.documentElement.classList.remove("dark");
  localStorage.clear();
  window.history.replaceState(null, "", "/");
});
