// Shared by the browser tests and the CPU benchmark: a static server over the built pages on an
// ephemeral loopback port, and Debian's Chromium driven by playwright-core with a fresh profile.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeTransport } from "../support/fakeTransport.js";

export const WEB_ROOT = resolve(fileURLToPath(import.meta.url), "../../..");
export const OUT = join(WEB_ROOT, "test-out");
// The program's page build (scripts/build), which the benchmark measures.
export const DIST = join(WEB_ROOT, "dist");
// The tests' own page build (npm test): building it leaves dist/, and so the program, untouched.
export const TEST_PAGES = join(OUT, "pages");
export const HARNESS = join(OUT, "harness");

export const CHROMIUM = process.env.QUILLET_CHROMIUM ?? "/usr/bin/chromium";
export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".ogg": "audio/ogg",
  ".json": "application/json",
};

/** Serves the first of `roots` that holds the requested file; 404 otherwise. */
export async function startServer(roots = [TEST_PAGES]) {
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
      const relative = normalize(path === "/" ? "/index.html" : path).replace(/^([/\\])+/, "");
      for (const root of roots) {
        const file = join(root, relative);
        if (!file.startsWith(root + sep)) continue;
        const info = await stat(file).catch(() => null);
        if (!info?.isFile()) continue;
        const body = await readFile(file);
        res.writeHead(200, {
          "content-type": TYPES[extname(file)] ?? "application/octet-stream",
          "cache-control": "no-store",
        });
        res.end(body);
        return;
      }
      res.writeHead(404).end();
    } catch {
      res.writeHead(500).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

/**
 * The browser's own home inside one temporary folder, removed at close: its profile, and the
 * home, XDG folders and temporary folder it runs with, so that nothing it or its libraries
 * write (crash reports, the sound server's cookie and runtime folder, the settings cache)
 * lands in the user's home or in /tmp. `args` are flags beside the shared ones.
 */
export async function launchBrowser({ args = [] } = {}) {
  const root = await mkdtemp(join(tmpdir(), "quillet-chromium-"));
  const profile = join(root, "profile");
  const home = join(root, "home");
  const folders = { config: join(home, ".config"), cache: join(home, ".cache"), data: join(home, ".local/share") };
  const runtime = join(root, "runtime");
  const tmp = join(root, "tmp");
  for (const folder of [profile, ...Object.values(folders), tmp]) await mkdir(folder, { recursive: true });
  await mkdir(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    XDG_DATA_HOME: folders.data,
    XDG_RUNTIME_DIR: runtime,
    TMPDIR: tmp,
  };
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_FLAGS, ...args],
      env,
      viewport: { width: 280, height: 280 },
    });
  } catch (error) {
    await rm(root, { recursive: true, force: true });
    throw error;
  }
  return {
    context,
    profile,
    async close() {
      try {
        await context.close();
      } finally {
        await rm(root, { recursive: true, force: true });
      }
    },
  };
}

/** A new page with the fake native side installed before any page script runs. */
export async function newPetPage(context, { answers = {}, viewport } = {}) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript(installFakeTransport, answers);
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  return page;
}

/**
 * Counts the pet's pixels in a PNG screenshot, decoded by the browser itself, and those that only
 * a shadow makes (translucent black, at most 16 % opaque).
 */
export async function analyseScreenshot(page, png) {
  const dataUrl = "data:image/png;base64," + png.toString("base64");
  return page.evaluate(async (src) => {
    const image = new Image();
    image.src = src;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    let opaque = 0;
    let shadow = 0;
    let minX = width,
      minY = height,
      maxX = -1,
      maxY = -1;
    const colours = new Set();
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        if (data[i + 3] > 0 && data[i + 3] <= 42 && Math.max(data[i], data[i + 1], data[i + 2]) < 24) shadow++;
        if (data[i + 3] < 200) continue;
        opaque++;
        colours.add(((data[i] >> 4) << 8) | ((data[i + 1] >> 4) << 4) | (data[i + 2] >> 4));
        minX = Math.min(minX, x);
        maxX = Math.max(maxX, x);
        minY = Math.min(minY, y);
        maxY = Math.max(maxY, y);
      }
    }
    return { width, height, opaque, shadow, colours: colours.size, box: { minX, minY, maxX, maxY } };
  }, dataUrl);
}
