import { defineConfig } from "vitest/config";

// Two pages, each with one entry module; file names carry content hashes.
export default defineConfig({
  base: "/",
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
