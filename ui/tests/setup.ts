import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setBridge } from "../src/native/bridge";

// The machine running the tests may be busy: waiting for an element is bounded by the test, not by a second.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  setBridge(null);
  document.documentElement.classList.remove("dark");
  localStorage.clear();
  window.history.replaceState(null, "", "/");
});
