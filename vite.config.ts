/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// ota-build.json stamps the web build with the time it was made; the host
// compares OTA builds against it.
function otaBuildStamp(): Plugin {
  return {
    name: "nomlark-ota-build-stamp",
    apply: "build",
    generateBundle() {
      this.emitFile({
        type: "asset",
        fileName: "ota-build.json",
        source: JSON.stringify({ builtAt: new Date().toISOString() }),
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), otaBuildStamp()],
  build: {
    outDir: "dist-web",
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/web/**/*.test.ts"],
  },
});
