// Builds the page, the fake bridge bundle that the browser scenarios inject, and the page of the Git and terminal
// panels on their own (served under /panels/).
import { build } from "vite";

const here = new URL(".", import.meta.url).pathname;

await build({ root: `${here}..`, logLevel: "warn" });
await build({
  configFile: false,
  root: `${here}..`,
  logLevel: "warn",
  build: {
    outDir: `${here}.out`,
    emptyOutDir: true,
    lib: { entry: `${here}fake-entry.ts`, formats: ["iife"], name: "PelkoFakeBundle", fileName: () => "fake-bridge.js" },
  },
});
await build({
  configFile: `${here}../vite.config.ts`,
  root: `${here}panels`,
  base: "/panels/",
  logLevel: "warn",
  build: { outDir: `${here}.out/panels`, emptyOutDir: true },
});
