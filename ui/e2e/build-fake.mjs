// Builds the page and the fake bridge bundle that the browser scenarios inject.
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
