import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The plug-in serves exactly five files, so the build emits one module, one
// stylesheet and the two images from public/, with fixed names and no chunks.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: process.env.QUARO_PAGE_OUT_DIR ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        assetFileNames: (info) =>
          info.names?.some((name) => name.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]",
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The suite runs beside the native tests on a loaded machine.
    testTimeout: 30000,
  },
});
