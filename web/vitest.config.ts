import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["test/unit/**/*.test.{ts,tsx}"],
    environment: "happy-dom",
    // The pages' own files (sounds, pictures) are served from public/ at the test page's
    // address, as the program serves them, instead of failing to connect.
    environmentOptions: {
      happyDOM: {
        url: "http://localhost:3000/",
        settings: {
          fetch: {
            virtualServers: [{ url: "http://localhost:3000/", directory: resolve(import.meta.dirname, "public") }],
          },
        },
      },
    },
    setupFiles: ["test/unit/setup.ts"],
  },
});
