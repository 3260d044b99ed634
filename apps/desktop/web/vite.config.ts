import { defineConfig } from "vitest/config";

// The shell serves dist/ from its own scheme at the root, so assets are referenced by absolute
// paths under /assets/. The development server is the loopback address the shell's development
// builds load.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    // One script and one stylesheet, nothing inlined into the entry document.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
    testTimeout: 20000,
  },
});
