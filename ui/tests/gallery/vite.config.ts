import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// Every shared component on one page, for looking at them: `npm run gallery`.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  publicDir: fileURLToPath(new URL("../../public", import.meta.url)),
  plugins: [react()],
  build: { outDir: fileURLToPath(new URL("../../test-results/gallery", import.meta.url)), emptyOutDir: true },
});
