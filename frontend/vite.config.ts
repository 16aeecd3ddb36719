import { createRequire } from "node:module";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// Builds for the end-to-end tests load one more entry in the main window, after its own: the hooks
// through which the tests reach into the page. Other builds carry none of it.
const testHooks = (): Plugin => ({
  name: "vorn-test-hooks",
  transformIndexHtml: {
    order: "pre",
    handler: (_html, ctx) =>
      ctx.filename.endsWith("/index.html") ? [{ tag: "script", attrs: { type: "module", src: "/tests/e2e-hooks/index.ts" }, injectTo: "body" }] : [],
  },
});

// The markdown worker's entity decoder: its browser build decodes through the document, which a
// worker has none of; its plain build carries its own table.
const workerBuilds = (): Plugin => ({
  name: "vorn-worker-builds",
  enforce: "pre",
  resolveId: (id) => (id === "decode-named-character-reference" ? createRequire(import.meta.url).resolve(id) : null),
});

// Two pages, each with one entry module; file names carry content hashes.
export default defineConfig({
  base: "/",
  plugins: process.env.VITE_VORN_TEST_HOOKS === "1" ? [testHooks()] : [],
  worker: { plugins: () => [workerBuilds()] },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // The file-icon artwork and its associations load as chunks of their own.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      input: {
        main: "index.html",
        settings: "settings.html",
      },
      onwarn(warning, warn) {
        // Client-component markers of React libraries mean nothing in this single-page build.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // Mounting the whole workbench under jsdom takes seconds on a loaded two-core machine.
    testTimeout: 20000,
  },
});
