import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Builds the editor bench page on its own; the shipped page is built by the main config.
export default defineConfig({
  root: new URL(".", import.meta.url).pathname,
  base: "./",
  plugins: [react()],
  build: { outDir: "dist", emptyOutDir: true, rollupOptions: { input: "editor.html" } },
  logLevel: "warn",
});
