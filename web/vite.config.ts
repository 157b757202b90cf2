import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    target: "safari15",
    outDir: "dist",
    emptyOutDir: true,
    // One script and one style sheet, nothing inlined.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
  },
  test: {
    globals: true,
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    // Limits against hangs only, as for the C++ tests: a loaded machine may
    // take many times longer than an idle one.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // The page's style sheet is compiled for the tests that read it (the
    // alert dialog's motion); other style sheets stay out of the tests.
    css: { include: [/\/src\/index\.css(\?|$)/] },
  },
});
