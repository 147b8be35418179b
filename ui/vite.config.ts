/// <reference types="vitest/config" />
import { fileURLToPath, URL } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The page is served from the app's own scheme (pelko://app/index.html). Asset URLs are absolute from the origin
// so that reloading on a nested route ("/orders/42") still finds the bundle.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: {
      "@": fileURLToPath(new URL("./src", import.meta.url)),
      // The Markdown parser runs in a worker, which has no document: the entity decoder's browser build needs one.
      "decode-named-character-reference": fileURLToPath(
        new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url),
      ),
      // The parser's edits to its events, applied in time linear in what they change (see the file).
      "micromark-util-edit-map": fileURLToPath(new URL("./src/kit/markdown/editMap.ts", import.meta.url)),
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // No inline scripts: the security policy admits only the bundle's own files.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    // The bundle is embedded in the executable and read from memory, never downloaded: a large chunk costs nothing,
    // and the size warning (500 kB by default) is noise to whoever builds the app.
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // The parser's modules go through the aliases above, as in the page's build.
    server: { deps: { inline: [/micromark/, /mdast-util-from-markdown/, /remark-parse/] } },
    restoreMocks: true,
    // Generous for a loaded machine; a test waits on what it expects, never on time.
    testTimeout: 60_000,
  },
});
