import { resolve } from "node:path";
import { defineConfig } from "vite";

// Module groups that get their own shared script: the command/event interface used by all three
// pages, and the view library with the window interface, the busy tracker, page storage and the
// pages' Store.
function sharedChunk(id: string): string | null {
  const path = id.replace(/\\/g, "/");
  if (path.includes("/src/framework/core")) return "core";
  if (
    path.includes("/node_modules/preact/") ||
    path.includes("/src/framework/") ||
    path.includes("/src/updateActivity") ||
    path.includes("/src/pageStorage") ||
    path.includes("/src/store") ||
    path.includes("/src/useStores")
  )
    return "update-activity";
  return null;
}

// `vite build --mode harness` builds the test harness pages (never shipped) into test-out/.
export default defineConfig(({ mode }) => {
  const harness = mode === "harness";
  const root = import.meta.dirname;
  const input: Record<string, string> = harness
    ? { harness: resolve(root, "test/harness/harness.html") }
    : {
        main: resolve(root, "index.html"),
        chat: resolve(root, "chat.html"),
        live: resolve(root, "live.html"),
      };
  return {
    root: harness ? resolve(root, "test/harness") : root,
    base: "/",
    // The harness pages use the pages' styles, which name files of public/: those resolve there,
    // and the test server serves them from the pages' build, so the harness does not copy them.
    publicDir: resolve(root, "public"),
    oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
    build: {
      outDir: harness ? resolve(root, "test-out/harness") : resolve(root, "dist"),
      emptyOutDir: true,
      copyPublicDir: !harness,
      target: "es2022",
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      reportCompressedSize: false,
      rolldownOptions: {
        input,
        output: {
          entryFileNames: "assets/[name]-[hash:8].js",
          chunkFileNames: "assets/[name]-[hash:8].js",
          assetFileNames: "assets/[name]-[hash:8][extname]",
          codeSplitting: { groups: [{ name: sharedChunk, debugName: "shared" }] },
        },
      },
    },
  };
});
