// The pages' build: six HTML pages at the root, each with one module entry,
// shared modules under /assets/, and /boot.js copied unchanged from public/.
import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

const pages = ["popover", "note", "compose", "topic", "pill", "settings"];

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    target: "safari15",
    emptyOutDir: true,
    // The shell's security policy admits no inline script, so no preload polyfill.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(__dirname, `${p}.html`)])),
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
