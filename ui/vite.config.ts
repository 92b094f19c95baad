import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell serves the page from a custom URI scheme, so every asset URL must be relative.
export default defineConfig({
  base: "./",
  plugins: [react()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari16",
    chunkSizeWarningLimit: 800,
    rollupOptions: {
      output: {
        // Syntax-mode chunks are named after their package ("lang-sql"), not "dist".
        chunkFileNames: (chunk) => {
          const id = chunk.facadeModuleId ?? chunk.moduleIds[chunk.moduleIds.length - 1] ?? "";
          const match = /node_modules\/(?:@[^/]+\/)?([^/]+)\/dist\//.exec(id);
          return `assets/${match ? match[1] : "[name]"}-[hash].js`;
        },
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "tests/**/*.test.ts"],
    testTimeout: 20000,
    hookTimeout: 20000,
  },
});
